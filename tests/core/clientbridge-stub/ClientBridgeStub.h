#pragma once

// Test controls of the stand-in client bridge library (libclientbridge.so built in the test
// tree). Besides every export of ClientBridgeExports.h but "DLL_Cont_ClientUploadOfflineFile"
// (which the real library does not export either), it exports these functions, which tests
// look up by name in the loaded library, as the program looks up the exports.
//
// Every export records its call: the export's name and its arguments as texts (input texts
// as they arrived, "(null)" for a null text, "out" for an output buffer, numbers in decimal,
// other pointers as the decimal value of their address). Results are scripted per export
// name; an unscripted export returns 0, false or NULL. All functions are thread-safe.

#ifdef __cplusplus
extern "C" {
#endif

// Forgets every call, script and reply.
typedef void (*ClientBridgeStub_Reset_t)(void);
// The results of the next calls of that export, in order; the last one repeats. Pointer
// results are the values as addresses, bool results true for non-zero.
typedef void (*ClientBridgeStub_SetResults_t)(const char* name, const long long* values, int count);
// Text the export writes into its reply buffer (and its length into *length, when it has one).
typedef void (*ClientBridgeStub_SetReply_t)(const char* name, const char* reply);
// How many times the export was called.
typedef int (*ClientBridgeStub_CallCount_t)(const char* name);
// Argument index (from 0) of the call-th call (from 0) of the export, copied into out
// (size bytes, terminated). Its full length, or -1 when there is no such call or argument.
typedef int (*ClientBridgeStub_Argument_t)(const char* name, int call, int index, char* out, int size);

#ifdef __cplusplus
}
#endif
