#pragma once

// What a test learns of the ctest entry it runs in (tests/CMakeLists.txt, tavrin_test_entries):
// the entry's name, the part of a table it runs, and whether the entry is the one its fixture
// needs.

#include <QString>

namespace testentry {

// The ctest entry running this program (TAVRIN_TEST_ENTRY); empty when it was started by hand.
QString name();

// The rows of a table test this entry runs: those whose index, counted from 0, is index modulo
// count. An entry of a part with ROWS <n> runs its share (TAVRIN_TEST_ROWS=<k>/<n>); any other
// runs every row. False with the reason when TAVRIN_TEST_ROWS is malformed.
struct Rows
{
    int index = 0;
    int count = 1;
    bool includes(int row) const { return row % count == index; }
};
bool rows(Rows* rows, QString* error);

enum class Gate {
    Open, // the variable is set: the test runs
    Skip, // started by hand without it: the test skips
    Misplaced, // ctest ran it in an entry that does not set it: the entries' filters are wrong
};
Gate gate(const char* variable);

} // namespace testentry

// For the SetUp of a fixture that only runs in the ctest entry that sets variable (the program's
// fixed ports, root and namespaces of its own, ...): the test skips, with why, when it was started
// by hand without it, and fails when ctest ran it in another entry, where its fixture would
// otherwise never run.
#define TAVRIN_TEST_REQUIRE_GATE(variable, why)                                                                        \
    switch (testentry::gate(variable)) {                                                                               \
    case testentry::Gate::Open:                                                                                        \
        break;                                                                                                         \
    case testentry::Gate::Skip:                                                                                        \
        GTEST_SKIP() << why;                                                                                           \
    case testentry::Gate::Misplaced:                                                                                   \
        FAIL() << "runs only in the ctest entry that sets " << (variable) << ", not in "                               \
               << testentry::name().toStdString() << ": name its fixture in that part's filter";                       \
    }
