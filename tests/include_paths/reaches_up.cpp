// A source that reaches another module's private header by a relative path:
// the include check must refuse it (never compiled).
#include "../../src/learn/learn_collector.h"
