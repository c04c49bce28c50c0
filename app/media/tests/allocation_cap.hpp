#pragma once
// While an AllocationCap is alive, every operator new asking for more than its limit throws
// std::bad_alloc at once, as it would on a machine without that much memory. A hostile file
// that makes a reader allocate by its header then shows as an exception instead of as gigabytes
// of swap. Replaces the global operator new of the test program (allocation_cap_test.cpp).
#include <cstddef>

namespace quarlo::testing {

class AllocationCap {
  public:
    explicit AllocationCap(std::size_t limit);
    ~AllocationCap();
    AllocationCap(const AllocationCap&) = delete;
    AllocationCap& operator=(const AllocationCap&) = delete;

    // Whether an allocation was refused while this cap was alive.
    bool refused() const;
};

}  // namespace quarlo::testing
