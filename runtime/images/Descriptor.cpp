/*
 * Turns the JSON of image indexes, manifests and descriptors into structs, checking digests and
 * sizes on the way. parseManifest settles which kind of document it has, then passes every nested
 * entry through Descriptor::fromJson, so one bad digest or size fails the whole document.
 * Descriptor::toJson writes the same keys that fromJson reads.
 */
#include "runtime/images/Descriptor.h"

#include "runtime/Error.h"
#include "runtime/images/Digest.h"

namespace runtime::images {

nlohmann::json Descriptor::toJson() const {
  nlohmann::json json = {{"mediaType", mediaType}, {"digest", digest}, {"size", size}};
  if (platform) {
    json["platform"] = {{"os", platform->os}, {"architecture", platform->architecture}};
    // fromJson reads a missing variant back as an empty one, so leaving it out here loses nothing.
    if (!platform->variant.empty())
      json["platform"]["variant"] = platform->variant;
  }
  return json;
}

Descriptor Descriptor::fromJson(const nlohmann::json& json) {
  if (!json.is_object())
    throw Error("descriptor is not an object");
  Descriptor descriptor;
  descriptor.mediaType = json.value("mediaType", "");
  descriptor.digest = json.value("digest", "");
  if (!isSha256Digest(descriptor.digest))
    throw Error("unsupported digest \"" + descriptor.digest + "\" (only sha256 is kept)");
  auto size = json.find("size");
  // A number of 2^63 or more is held as unsigned and turns negative in the conversion, so the last
  // test refuses it too.
  if (size == json.end() || !size->is_number_integer() || size->get<int64_t>() < 0)
    throw Error("descriptor of " + shortDigest(descriptor.digest) + " has no valid size");
  descriptor.size = size->get<int64_t>();
  if (auto platform = json.find("platform"); platform != json.end() && platform->is_object()) {
    Platform value;
    value.os = platform->value("os", "");
    value.architecture = platform->value("architecture", "");
    value.variant = platform->value("variant", "");
    descriptor.platform = value;
  }
  return descriptor;
}

bool isIndexMediaType(const std::string& type) {
  return type == mediaType::ociIndex || type == mediaType::dockerList;
}

bool isManifestMediaType(const std::string& type) {
  return type == mediaType::ociManifest || type == mediaType::dockerManifest;
}

ManifestDocument parseManifest(const std::string& bytes, const std::string& mediaTypeHint) {
  // With exceptions off, malformed text yields a discarded value, which is not an object and so
  // ends in the error below.
  nlohmann::json json = nlohmann::json::parse(bytes, nullptr, false);
  if (!json.is_object())
    throw Error("manifest is not a JSON object");
  if (json.value("schemaVersion", 0) == 1)
    throw Error("Docker schema 1 manifests are not supported");
  // The document's own type wins over the hint. When both are empty the keys decide, and
  // "manifests" is tried before "layers".
  std::string type = json.value("mediaType", "");
  if (type.empty())
    type = mediaTypeHint;
  ManifestDocument document;
  try {
    if (isIndexMediaType(type) || (type.empty() && json.contains("manifests"))) {
      document.isIndex = true;
      auto manifests = json.find("manifests");
      if (manifests == json.end() || !manifests->is_array())
        throw Error("index has no \"manifests\" list");
      for (const auto& entry : *manifests)
        document.manifests.push_back(Descriptor::fromJson(entry));
      return document;
    }
    if (isManifestMediaType(type) || (type.empty() && json.contains("layers"))) {
      auto config = json.find("config");
      if (config == json.end())
        throw Error("manifest has no \"config\"");
      document.config = Descriptor::fromJson(*config);
      auto layers = json.find("layers");
      if (layers != json.end() && !layers->is_array())
        throw Error("manifest's \"layers\" is not a list");
      // A manifest without "layers" passes with an empty list, whereas one without "config" is
      // refused above.
      if (layers != json.end())
        for (const auto& layer : *layers)
          document.layers.push_back(Descriptor::fromJson(layer));
      return document;
    }
  } catch (const nlohmann::json::exception& error) {
    // Reached, for example, when a descriptor's digest is a number: value() then throws a JSON
    // type error.
    throw Error(std::string("malformed manifest: ") + error.what());
  }
  throw Error("unsupported manifest type \"" + type + "\"");
}

std::string describeBytes(int64_t bytes) {
  // Nothing is rounded: 1572864 is no whole number of MiB and gives "1536 KiB", while 1536 gives
  // "1536 bytes".
  if (bytes >= (1 << 20) && bytes % (1 << 20) == 0)
    return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= (1 << 10) && bytes % (1 << 10) == 0)
    return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace runtime::images
