#pragma once

#include <gtest/gtest.h>

// The process's record writer (PrintQueueModelDriver::instance()) keeps its unsent writes in the
// data folder it first sees, for the whole process. Unless bound first, that is the temporary
// data folder of whichever test writes a record first, which goes at that test's end, and every
// later test's kept writes fail. This environment binds it, before any test, to the data folder
// of the run's private home (the test main's), which lives as long as the run and no other run
// shares. A suite registers it once:
//
//   const auto* const runRecordFolder = ::testing::AddGlobalTestEnvironment(new RunRecordFolder);
class RunRecordFolder final : public ::testing::Environment
{
public:
    void SetUp() override;
};
