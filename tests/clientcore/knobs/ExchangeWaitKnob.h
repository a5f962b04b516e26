#pragma once

// The one export that the tests' copy of the client core library has beyond clientcore.h.

extern "C" {
// The longest wait for the service's side of one exchange, in milliseconds, for the exchanges
// that start afterwards; 0 restores the library's own.
void clientcoreTesting_SetExchangeWait(int ms);
}
