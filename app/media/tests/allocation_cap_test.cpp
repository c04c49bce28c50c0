/*
 * Replaces the test program's global operator new and delete, so that a live AllocationCap can
 * refuse large requests. The throwing forms of new go through allocate(), which compares each
 * request with one process-wide limit, and the nothrow forms turn its exception into a null
 * pointer. The cap's constructor sets that limit and its destructor sets it back to 0, so use one
 * cap at a time.
 */
#include "allocation_cap.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

std::atomic<std::size_t> g_limit{0};  // 0: no cap
std::atomic<bool> g_refused{false};

void* allocate(std::size_t n) {
    std::size_t limit = g_limit.load(std::memory_order_relaxed);
    if (limit != 0 && n > limit) {
        g_refused = true;
        throw std::bad_alloc();
    }
    // malloc(0) may answer null, which would look like exhausted memory here, so an empty request
    // asks for one byte.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) {
    return allocate(n);
}
void* operator new[](std::size_t n) {
    return allocate(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return operator new(n, std::nothrow);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace quarlo::testing {

AllocationCap::AllocationCap(std::size_t limit) {
    // Cleared before the limit is set, so a refusal under the new limit is not wiped.
    g_refused = false;
    g_limit = limit;
}

AllocationCap::~AllocationCap() {
    g_limit = 0;
}

bool AllocationCap::refused() const {
    return g_refused;
}

namespace {

TEST(AllocationCap, refuses_only_what_exceeds_the_limit_and_only_while_alive) {
    {
        AllocationCap cap(1 << 20);
        std::vector<char> small(1 << 10);
        EXPECT_FALSE(cap.refused());
        // 2 << 20 is 2097152 bytes, twice the cap of 1048576.
        EXPECT_THROW(std::vector<char>(2 << 20), std::bad_alloc);
        EXPECT_TRUE(cap.refused());
    }
    std::vector<char> after(2 << 20);
    EXPECT_EQ(after.size(), std::size_t{2} << 20);
}

}  // namespace
}  // namespace quarlo::testing
