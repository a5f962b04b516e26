/*
 * Defaulted constructor and destructor of the print-task driver singleton.
 */
#include "PrintTask_DataDriver.h"

PrintTask_DataDriver::PrintTask_DataDriver() = default;

PrintTask_DataDriver::~PrintTask_DataDriver() = default;
