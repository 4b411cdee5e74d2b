#pragma once

#include <string>
#include <string_view>

namespace runtime::images {

// An image reference in its normalised form: "registry/repository[:tag][@digest]". A name without
// a registry is on Docker Hub ("docker.io", with "library/" before one-component names), and a
// reference with neither tag nor digest means the tag "latest".
struct Reference {
  std::string domain;      // "docker.io", "127.0.0.1:5000", "ghcr.io"
  std::string repository;  // "library/debian"
  std::string tag;         // empty when the reference has only a digest
  std::string digest;      // "sha256:…", or empty

  // Parses and normalises; throws runtime::Error naming the text and what is wrong with it.
  static Reference parse(std::string_view text);

  std::string name() const { return domain + "/" + repository; }
  std::string text() const;
  // The tag or the digest: what the registry's manifest endpoint is asked for.
  std::string manifestKey() const { return digest.empty() ? tag : digest; }
  // The host (and port) that serves the registry's API.
  std::string registryHost() const;
};

}  // namespace runtime::images
