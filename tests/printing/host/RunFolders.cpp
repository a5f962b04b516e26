#include "RunRecordFolder.h"

namespace {

// The record writer's folder is the run's own for every test, whichever runs first.
const auto* const runRecordFolder = ::testing::AddGlobalTestEnvironment(new RunRecordFolder);

} // namespace
