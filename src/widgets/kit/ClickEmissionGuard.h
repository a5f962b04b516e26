#pragma once

#include <functional>

class QString;

// Runs the click emissions of a clickable widget so that no exception from a connected slot
// leaves the event handler: an exception is caught, "catch_error" and a line end go to
// standard output and a warning naming the widget and the reason goes to the running log.
// Returns false when an exception was caught.
bool GuardClickEmissions(const QString& where, const std::function<void()>& emissions);
