#include "memory_budget.h"

namespace sorvane::imaging {

MemoryGrant reserve_decode_memory(std::int64_t /*bytes*/) { return {}; }

}  // namespace sorvane::imaging
