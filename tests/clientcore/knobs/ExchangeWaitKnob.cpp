// Built only into the tests' copy of the client core library (libclientcore_testing.so).

#include "ExchangeWaitKnob.h"

#include "peervane/PeerWait.h"

extern "C" __attribute__((visibility("default"))) void clientcoreTesting_SetExchangeWait(int ms)
{
    peervane::setExchangeWaitMs(ms);
}
