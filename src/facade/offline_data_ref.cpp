/*
 * Reports a reference as valid exactly when its data pointer is set.
 */
#include "corvane/collect.h"

bool PCBOfflineDataRef::valid() const { return data != nullptr; }
