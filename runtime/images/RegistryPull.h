#pragma once

#include <string>

#include "runtime/images/ContentStore.h"
#include "runtime/images/Reference.h"

namespace runtime::images {

// Fetches every platform of `reference` from its registry into the store and names it there.
// Blobs already in the store are not fetched again; at most `maxConcurrentDownloads` blobs are
// fetched at once. Throws runtime::Error with what failed.
// Every request keeps to `deadlines`.
Image pullImage(const ContentStore& store, const Reference& reference,
                const ProgressHandler& progress, int maxConcurrentDownloads,
                const PullDeadlines& deadlines = {});

}  // namespace runtime::images
