#include "script/nodearena.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace ast {

namespace {

constexpr std::size_t kMaxBlockSize = 4 * 1024 * 1024;
constexpr int kMaxRunLength = 4096;

} // namespace

NodeArena::~NodeArena()
{
    // No destructor looks into another object of the arena, so the order across types does not
    // matter; within a type the newest goes first.
    for (CleanupRun *run = m_runs; run; run = run->next) {
        void **objects = run->objects();
        for (int i = run->count - 1; i >= 0; --i)
            run->destroy(objects[i]);
    }
}

int NodeArena::nextCleanupSlot()
{
    static std::atomic<int> next{0};
    return next++;
}

void NodeArena::noteCleanup(void *object, void (*destroy)(void *), int slot)
{
    if (std::size_t(slot) >= m_openRuns.size())
        m_openRuns.resize(std::size_t(slot) + 1, nullptr);
    CleanupRun *&run = m_openRuns[std::size_t(slot)];
    if (!run || run->count == run->capacity) {
        // Runs grow with the tree, like the blocks, so that few are left part empty.
        const int capacity = run ? std::min(run->capacity * 2, kMaxRunLength) : 8;
        void *memory = allocate(sizeof(CleanupRun) + sizeof(void *) * std::size_t(capacity), alignof(CleanupRun));
        run = new (memory) CleanupRun{m_runs, destroy, 0, capacity};
        m_runs = run;
    }
    run->objects()[run->count++] = object;
}

void *NodeArena::allocate(std::size_t size, std::size_t alignment)
{
    auto aligned = [alignment](char *pointer) {
        const std::uintptr_t value = reinterpret_cast<std::uintptr_t>(pointer);
        return reinterpret_cast<char *>((value + alignment - 1) & ~std::uintptr_t(alignment - 1));
    };
    char *start = m_next ? aligned(m_next) : nullptr;
    if (!start || start + size > m_end) {
        // Blocks grow with the tree, so a small script stays small and a large one needs few blocks.
        const std::size_t blockSize = std::max(m_blockSize, size + alignment);
        m_blocks.emplace_back(new char[blockSize]);
        m_next = m_blocks.back().get();
        m_end = m_next + blockSize;
        m_blockSize = std::min(m_blockSize * 2, kMaxBlockSize);
        start = aligned(m_next);
    }
    m_next = start + size;
    m_used += size;
    return start;
}

} // namespace ast
