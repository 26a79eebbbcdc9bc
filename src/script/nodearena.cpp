#include "script/nodearena.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace ast {

namespace {

constexpr std::size_t kMaxBlockSize = 4 * 1024 * 1024;
constexpr int kMaxRunLength = 4096;

char *alignedUp(char *pointer, std::size_t alignment)
{
    const std::uintptr_t value = reinterpret_cast<std::uintptr_t>(pointer);
    return reinterpret_cast<char *>((value + alignment - 1) & ~std::uintptr_t(alignment - 1));
}

} // namespace

NodeArena::~NodeArena()
{
    destroyRunsUntil(nullptr);
}

// No destructor looks into another object of the arena, so the order across types does not
// matter; within a type the newest goes first.
void NodeArena::destroyRunsUntil(CleanupRun *stop)
{
    for (CleanupRun *run = m_runs; run != stop; run = run->next) {
        void **objects = run->objects();
        for (int i = run->count - 1; i >= 0; --i)
            run->destroy(objects[i]);
    }
    m_runs = stop;
}

int NodeArena::nextCleanupSlot()
{
    static std::atomic<int> next{0};
    return next++;
}

void NodeArena::noteCleanup(void *object, void (*destroyer)(void *), int slot)
{
    if (std::size_t(slot) >= m_openRuns.size())
        m_openRuns.resize(std::size_t(slot) + 1, nullptr);
    CleanupRun *&run = m_openRuns[std::size_t(slot)];
    if (!run || run->count == run->capacity) {
        // Runs grow with the tree, like the blocks, so that few are left part empty.
        const int capacity = run ? std::min(run->capacity * 2, kMaxRunLength) : 8;
        void *memory = allocate(sizeof(CleanupRun) + sizeof(void *) * std::size_t(capacity), alignof(CleanupRun));
        run = new (memory) CleanupRun{m_runs, destroyer, 0, capacity};
        m_runs = run;
    }
    run->objects()[run->count++] = object;
}

// Moves on to the next block that holds size at alignment: a free one a rewind kept, else a new one.
void NodeArena::enterBlock(std::size_t size, std::size_t alignment)
{
    const std::size_t next = m_next ? m_current + 1 : 0;
    if (next >= m_blocks.size() || m_blocks[next].size < size + alignment) {
        // Blocks grow with the tree, so a small script stays small and a large one needs few blocks.
        const std::size_t blockSize = std::max(m_blockSize, size + alignment);
        m_blocks.insert(m_blocks.begin() + std::ptrdiff_t(next), Block{std::unique_ptr<char[]>(new char[blockSize]), blockSize});
        m_reserved += blockSize;
        m_blockSize = std::min(m_blockSize * 2, kMaxBlockSize);
    }
    m_current = next;
    m_next = m_blocks[next].memory.get();
    m_end = m_next + m_blocks[next].size;
}

void *NodeArena::allocate(std::size_t size, std::size_t alignment)
{
    char *start = m_next ? alignedUp(m_next, alignment) : nullptr;
    if (!start || start + size > m_end) {
        enterBlock(size, alignment);
        start = alignedUp(m_next, alignment);
    }
    m_next = start + size;
    m_used += size;
    return start;
}

NodeArena::Mark NodeArena::mark()
{
    // Objects made from here on start runs of their own, which a rewind drops whole.
    std::fill(m_openRuns.begin(), m_openRuns.end(), nullptr);
    return Mark{m_current, m_next, m_end, m_used, m_runs};
}

void NodeArena::rewind(const Mark &mark)
{
    destroyRunsUntil(mark.runs);
    std::fill(m_openRuns.begin(), m_openRuns.end(), nullptr);
    m_current = mark.block;
    m_next = mark.next;
    m_end = mark.end;
    m_used = mark.used;
}

} // namespace ast
