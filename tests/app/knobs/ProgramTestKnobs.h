#pragma once

// The road tests' settings of the program's test copy (tavrin_road_program), read from the
// environment by that copy only: the program a user runs is built without them.
//   TAVRIN_HOST_SENDS_NO_RESULT=1       the host sends no command 1 with a job's end
//   TAVRIN_FILE_READY_WAIT_MS=<ms>       the sender's wait for the host after a 102
//   TAVRIN_SENT_JOB_LIFETIME_MS=<ms>     the day a sent job waits for its result
//   TAVRIN_ANSWER_WAIT_TICKS=<ticks>     the sender's wait for the host's answer
//   TAVRIN_PACK_DELAY_MS=<ms>            a delay before every job's packing
//   TAVRIN_DECLARED_ZIP_BYTES=<bytes>    the "zip_bytes" every request declares
//   TAVRIN_HOST_CLOCK_AHEAD_FILE=<path>  the host's clock of allowed jobs runs ahead by the
//                                        milliseconds that file holds (read at every look)
void ApplyProgramTestKnobs();
