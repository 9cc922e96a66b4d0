/*
 * Gives the listener interface's virtual destructor its single out-of-line definition.
 */
#include "intercom/periph/PeriphBoardListener.h"

PeriphBoardListener::~PeriphBoardListener() = default;
