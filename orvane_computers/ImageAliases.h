#pragma once

// The image aliases of the manager (a local reference such as the computer image, filled from a
// source reference on first use) with their downloads and progress, and the resolution of any
// reference to its image's digest.
//
// Threading: used only on the manager's strand; downloads run on threads of their own and report
// their progress back on the strand. Held by a std::shared_ptr: a download holds it until it ends.

#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>

#include "orvane_computers/ComputerRecord.h"
#include "runtime/images/ImageStore.h"

namespace computers {

// Alias reference → the source reference a download fills it from.
using ImageSources = std::map<std::string, std::string>;

class ImageAliases : public std::enable_shared_from_this<ImageAliases> {
 public:
  ImageAliases(asio::strand<asio::any_io_executor> strand,
               std::shared_ptr<runtime::ImageStore> store, ImageSources sources)
      : strand(std::move(strand)), store(std::move(store)), sources(std::move(sources)) {}

  // The digest of the image a reference names; an alias missing from the store is downloaded
  // first (one download per source, shared by every caller). Throws ServiceError 404 "no such
  // image …", 502 "could not download …", or the store's error.
  asio::awaitable<std::string> resolve(std::string reference);
  // Starts the download of every alias and returns the status at once.
  asio::awaitable<std::map<std::string, DownloadProgress>> downloadAll();
  // The download progress of every alias.
  asio::awaitable<std::map<std::string, DownloadProgress>> status();

 private:
  struct Download;

  static asio::awaitable<void> runDownload(std::shared_ptr<Download> download,
                                           std::shared_ptr<runtime::ImageStore> store,
                                           std::string source, std::string alias,
                                           runtime::ProgressHandler progress);
  static asio::awaitable<void> resolveIgnoringOutcome(std::shared_ptr<ImageAliases> self,
                                                      std::string alias);
  void applyProgress(const std::vector<runtime::ProgressEvent>& events, const std::string& alias);

  const asio::strand<asio::any_io_executor> strand;
  const std::shared_ptr<runtime::ImageStore> store;
  const ImageSources sources;
  std::map<std::string, std::shared_ptr<Download>> downloads;  // by source, while under way
  std::map<std::string, DownloadProgress> progress;            // by alias, once one began
};

}  // namespace computers
