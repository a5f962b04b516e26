#pragma once

// For tests of what a process does before a process-wide resource exists (a session bus the
// libraries keep once they reached it, a singleton set up at its first use): such a test sees
// that state only as the first user in its process, so it runs in a copy of the test binary of
// its own instead, whatever ran before it in this one.
//
// In the test binary started by the test: true, and the caller goes on with the test. In the
// calling process: runs that copy with the current test alone (the test main gives it a fresh
// private home) to its end, reports its failures, or its skip, as the current test's, and returns
// false; the caller returns at once.
//
//     if (!InFreshProcess()) {
//         return;
//     }
bool InFreshProcess();
