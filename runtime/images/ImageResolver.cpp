/*
 * Finds the manifest in a stored image that fits a platform, reading only blobs of the store.
 * resolvePlatformManifest starts a depth-first search at the image's digest; each step parses one
 * document and either accepts a manifest or goes down into the entries of an index. The first fit
 * in index order wins, and an Error comes out with the image's label in front.
 */
#include "runtime/images/ImageResolver.h"

#include "runtime/Error.h"

namespace runtime::images {
namespace {

// How deep indexes may nest; real images use one level, the limit only stops loops.
constexpr int maxIndexDepth = 4;

bool matches(const Platform& entry, const Platform& wanted) {
  // Only a variant given on both sides can rule an entry out: a wanted arm/v7 accepts an entry
  // that says just arm, and a wanted arm without variant takes v6 or v7, whichever comes first.
  return entry.os == wanted.os && entry.architecture == wanted.architecture &&
         (wanted.variant.empty() || entry.variant.empty() || entry.variant == wanted.variant);
}

std::optional<PlatformManifest> find(const ContentStore& store, const Descriptor& descriptor,
                                     const Platform& platform, int depth) {
  ManifestDocument document =
      parseManifest(store.readBlob(descriptor.digest), descriptor.mediaType);
  if (!document.isIndex) {
    // A lone manifest names its platform only in its configuration; one that names none is
    // taken as it is.
    nlohmann::json config =
        nlohmann::json::parse(store.readBlob(document.config->digest), nullptr, false);
    if (config.is_object() && config.contains("architecture") && config.contains("os")) {
      Platform own{config.value("os", ""), config.value("architecture", ""),
                   config.value("variant", "")};
      if (!own.os.empty() && !own.architecture.empty() && !matches(own, platform))
        return std::nullopt;
    }
    return PlatformManifest{descriptor, std::move(document)};
  }
  // The limit holds for indexes only: a manifest at depth 4 has already been returned above.
  if (depth >= maxIndexDepth)
    throw Error("indexes nested too deeply");
  for (const Descriptor& entry : document.manifests) {
    if (entry.platform && !matches(*entry.platform, platform))
      continue;
    // An entry without a platform is followed only when its media type says index or manifest.
    if (!entry.platform && !isIndexMediaType(entry.mediaType) &&
        !isManifestMediaType(entry.mediaType))
      continue;
    // An index without a fit returns nothing instead of throwing, so the search goes on with the
    // next entry.
    if (auto found = find(store, entry, platform, depth + 1))
      return found;
  }
  return std::nullopt;
}

}  // namespace

std::string platformText(const Platform& platform) {
  std::string text = platform.os + "/" + platform.architecture;
  if (!platform.variant.empty())
    text += "/" + platform.variant;
  return text;
}

PlatformManifest resolvePlatformManifest(const ContentStore& store, const std::string& label,
                                         const std::string& digest, const Platform& platform) {
  Descriptor root;
  root.digest = digest;
  std::optional<PlatformManifest> found;
  try {
    found = find(store, root, platform, 0);
  } catch (const Error& error) {
    throw Error("image " + label + ": " + error.what());
  }
  if (!found)
    throw Error("image " + label + " has no manifest for " + platformText(platform));
  return std::move(*found);
}

}  // namespace runtime::images
