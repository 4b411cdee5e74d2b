/*
 * Reads the "config" section of an image's JSON configuration into an ImageConfig and refuses
 * oversized ones. readImageConfig limits the document's size before parsing, then has checkBounds
 * measure the lists inside the parsed JSON before stringList copies them. A document without that
 * section is no error and gives nullopt.
 */
#include "runtime/images/ImageConfigDocument.h"

#include <nlohmann/json.hpp>

#include "runtime/Error.h"
#include "runtime/images/Descriptor.h"

namespace runtime::images {
namespace {

// A missing key and a value that is not a list both give null. The pointer leads into the section,
// so the parsed document must outlive it.
const nlohmann::json* listOf(const nlohmann::json& section, const char* key) {
  auto found = section.find(key);
  return found != section.end() && found->is_array() ? &*found : nullptr;
}

std::optional<std::vector<std::string>> stringList(const nlohmann::json* list) {
  if (list == nullptr)
    return std::nullopt;
  std::vector<std::string> values;
  // Entries that are not strings are skipped. An empty list still gives a present, empty vector,
  // distinct from the nullopt of a missing one.
  for (const auto& value : *list)
    if (value.is_string())
      values.push_back(value.get<std::string>());
  return values;
}

size_t bytesOf(const nlohmann::json* list) {
  size_t bytes = 0;
  if (list != nullptr)
    for (const auto& value : *list)
      bytes += (value.is_string() ? value.get_ref<const std::string&>().size() : 0) + 1;
  return bytes;
}

// An empty text in a configuration means the same as none.
std::optional<std::string> nonEmptyText(const nlohmann::json& object, const char* key) {
  // A value of another type counts as absent rather than as an error.
  auto found = object.find(key);
  if (found == object.end() || !found->is_string() || found->get<std::string>().empty())
    return std::nullopt;
  return found->get<std::string>();
}

// Reaching a limit exactly is allowed; only going past it throws. The text in what opens each
// message.
void checkBounds(const nlohmann::json& section, const std::string& what) {
  const nlohmann::json* env = listOf(section, "Env");
  if (env != nullptr && env->size() > maxEnvironmentEntries)
    throw LimitError(what + ": " + std::to_string(env->size()) +
                     " environment entries, more than the " +
                     std::to_string(maxEnvironmentEntries) + " allowed");
  if (size_t bytes = bytesOf(env); bytes > maxEnvironmentBytes)
    throw LimitError(what + ": an environment of " + std::to_string(bytes) +
                     " bytes, more than the " + describeBytes(maxEnvironmentBytes) + " allowed");
  // The two lists share one limit, so neither may use it up while the other adds more.
  if (size_t bytes = bytesOf(listOf(section, "Entrypoint")) + bytesOf(listOf(section, "Cmd"));
      bytes > maxCommandBytes)
    throw LimitError(what + ": a command (Entrypoint and Cmd) of " + std::to_string(bytes) +
                     " bytes, more than the " + describeBytes(maxCommandBytes) + " allowed");
}

}  // namespace

std::optional<ImageConfig> readImageConfig(std::string_view bytes, const std::string& what) {
  if (static_cast<int64_t>(bytes.size()) > maxDocumentBytes)
    throw LimitError(what + " is larger than " + describeBytes(maxDocumentBytes));
  // Malformed text gives a discarded value instead of an exception, and the object test then
  // refuses it.
  nlohmann::json document = nlohmann::json::parse(bytes, nullptr, false);
  if (!document.is_object())
    throw Error(what + " is not a JSON object");
  auto section = document.find("config");
  if (section == document.end() || !section->is_object())
    return std::nullopt;
  checkBounds(*section, what);
  ImageConfig config;
  config.env = stringList(listOf(*section, "Env"));
  config.entrypoint = stringList(listOf(*section, "Entrypoint"));
  config.cmd = stringList(listOf(*section, "Cmd"));
  config.user = nonEmptyText(*section, "User");
  config.workingDir = nonEmptyText(*section, "WorkingDir");
  return config;
}

}  // namespace runtime::images
