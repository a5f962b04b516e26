#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "ClientBridgeStub.h"

// A connection value with bits above the low 32, as real pointers on this platform have.
constexpr std::intptr_t STUB_CONNECTION = 0x7ff012345678;

// Decimal text of a value, as the stand-in library records pointers and numbers.
std::string decimalText(std::uintptr_t value);

// The stand-in library's test controls (ClientBridgeStub.h), looked up in the loaded library.
struct StubControls
{
    ClientBridgeStub_Reset_t reset = nullptr;
    ClientBridgeStub_SetResults_t setResults = nullptr;
    ClientBridgeStub_SetReply_t setReply = nullptr;
    ClientBridgeStub_CallCount_t callCount = nullptr;
    ClientBridgeStub_Argument_t argument = nullptr;

    void results(const char* name, std::vector<long long> values) const;
    // Every recorded argument of the call-th call of the export.
    std::vector<std::string> arguments(const char* name, int call = 0) const;
};

// Points the program's install folder at the stand-in library or at a folder without any
// library, and loads the bridge library from there; the program's folder is restored after
// each test.
class BridgeStubTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    void loadStub();
    void loadNoLibrary();
    // The real library of the build, with its client core library missing.
    void loadRealLibrary();
    // Waits (with a time-out) until a worker thread has called the export once.
    bool waitForCall(const char* name) const;

    StubControls m_stub;

private:
    QTemporaryDir m_emptyFolder;
    QString m_savedAppDir;
};
