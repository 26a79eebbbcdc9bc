#include "script/nodearena.h"

#include <algorithm>
#include <cstdint>

namespace ast {

namespace {

constexpr std::size_t kMaxBlockSize = 4 * 1024 * 1024;

} // namespace

NodeArena::~NodeArena()
{
    // Later objects may refer to earlier ones, never the other way round: destroy newest first.
    for (Cleanup *cleanup = m_cleanups; cleanup; cleanup = cleanup->next)
        cleanup->destroy(cleanup->object);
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
