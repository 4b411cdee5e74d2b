#include "runtime/containers/InitFilesystem.h"

#include <fcntl.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "runtime/Error.h"
#include "runtime/FileSystem.h"
#include "runtime/rootfs/Ext4Builder.h"

namespace runtime {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The digest of the first manifest that a layout's index names, absent when unreadable.
std::optional<std::string> layoutDigest(const fs::path& layout) {
  auto text = readText(layout / "index.json");
  if (!text) {
    return std::nullopt;
  }
  auto index = nlohmann::json::parse(*text, nullptr, false);
  if (index.is_discarded() || !index.contains("manifests") || !index["manifests"].is_array() ||
      index["manifests"].empty() || !index["manifests"][0].contains("digest") ||
      !index["manifests"][0]["digest"].is_string()) {
    return std::nullopt;
  }
  return index["manifests"][0]["digest"].get<std::string>();
}

Image importBuiltLayout(ImageStore& store, const std::string& reference,
                        const fs::path& builtLayout) {
  std::vector<Image> images;
  try {
    images = store.load(builtLayout);
  } catch (const Error& error) {
    throw Error("import init image from \"" + builtLayout.string() + "\": " + error.what());
  }
  if (images.empty()) {
    throw Error("import init image from \"" + builtLayout.string() + "\": it holds no image");
  }
  for (const Image& image : images) {
    if (image.reference == reference) {
      return image;
    }
  }
  store.tag(images.front().reference, reference);
  return store.get(reference);
}

// Enough room for the unpacked layers and the files the guest agent creates; the file is sparse,
// so room that is never written costs nothing.
uint64_t initFilesystemSize(const std::vector<Layer>& layers) {
  uint64_t compressed = 0;
  for (const Layer& layer : layers) {
    std::error_code error;
    auto size = fs::file_size(layer.blob, error);
    if (!error) {
      compressed += size;
    }
  }
  return std::max<uint64_t>(64ull << 20, compressed * 8 + (32ull << 20));
}

void writeFileAtomically(const fs::path& file, const std::string& content) {
  fs::path temporary = file;
  temporary += ".tmp-" + std::to_string(::getpid());
  {
    FileDescriptor out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (out.get() < 0 ||
        ::write(out.get(), content.data(), content.size()) !=
            static_cast<ssize_t>(content.size()) ||
        out.close() != 0) {
      throw systemError("write \"" + temporary.string() + "\"");
    }
  }
  std::error_code error;
  fs::rename(temporary, file, error);
  if (error) {
    fs::remove(temporary, error);
    throw Error("rename into \"" + file.string() + "\": " + error.message());
  }
}

}  // namespace

Image findInitImage(ImageStore& store, const std::string& reference, const fs::path& builtLayout) {
  bool isBuiltIn = reference == defaultInitReference && fs::exists(builtLayout / "index.json");
  std::optional<Image> stored;
  try {
    stored = store.get(reference);
  } catch (const Error&) {
  }
  if (isBuiltIn) {
    if (!stored || stored->digest != layoutDigest(builtLayout)) {
      return importBuiltLayout(store, reference, builtLayout);
    }
    return *stored;
  }
  if (stored) {
    return *stored;
  }
  try {
    return store.pull(reference, [](const std::vector<ProgressEvent>&) {});
  } catch (const Error& error) {
    throw Error("get init image \"" + reference + "\": " + error.what());
  }
}

void prepareInitFilesystem(ImageStore& store, const Image& image, const fs::path& file) {
  fs::path digestFile = file;
  digestFile += ".digest";
  if (fs::exists(file) && readText(digestFile) == image.digest) {
    return;
  }
  std::vector<Layer> layers = store.layers(image, Platform::current());
  fs::path temporary = file;
  temporary += ".building-" + std::to_string(::getpid());
  try {
    buildExt4(temporary, initFilesystemSize(layers), layers);
  } catch (const Error& error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw Error("build init filesystem \"" + file.string() + "\" from " + image.reference + ": " +
                error.what());
  }
  std::error_code error;
  fs::rename(temporary, file, error);
  if (error) {
    fs::remove(temporary, error);
    throw Error("rename into \"" + file.string() + "\": " + error.message());
  }
  writeFileAtomically(digestFile, image.digest);
}

}  // namespace runtime
