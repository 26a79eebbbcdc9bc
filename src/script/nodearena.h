#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace ast {

// Memory for the nodes of one syntax tree: taken in large blocks and given back all at once, so a
// tree costs no allocation per node and is freed in one step.
class NodeArena
{
    struct CleanupRun;

public:
    // A point to go back to: everything made after it can be dropped in one step (rewind).
    struct Mark
    {
        std::size_t block = 0;
        char *next = nullptr;
        char *end = nullptr;
        std::size_t used = 0;
        CleanupRun *runs = nullptr;
    };

    NodeArena() = default;
    ~NodeArena();
    NodeArena(const NodeArena &) = delete;
    NodeArena &operator=(const NodeArena &) = delete;

    template <typename T, typename... Args>
    T *make(Args &&...args)
    {
        T *object = new (allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
        if (!std::is_trivially_destructible<T>::value)
            noteCleanup(object, &destroy<T>, cleanupSlot<T>());
        return object;
    }

    // An array of count default-constructed values that need no destructor.
    template <typename T>
    T *makeArray(std::size_t count)
    {
        static_assert(std::is_trivially_destructible<T>::value, "arena arrays are never destroyed");
        T *array = static_cast<T *>(allocate(sizeof(T) * count, alignof(T)));
        for (std::size_t i = 0; i < count; ++i)
            new (array + i) T();
        return array;
    }

    void *allocate(std::size_t size, std::size_t alignment);
    // Bytes handed out since the arena was made or last rewound.
    std::size_t bytesUsed() const { return m_used; }
    // Bytes of the blocks the arena holds, handed out or not: what it costs the process.
    std::size_t bytesReserved() const { return m_reserved; }

    // Everything made from here on goes in rewind(); what was made before stays.
    Mark mark();
    // Destroys what was made since the mark, newest first, and hands its memory out again. Blocks are
    // kept for what comes next, so a reader that rewinds after every statement maps no fresh pages.
    void rewind(const Mark &mark);

private:
    // Objects of one type to destroy, in the order they were made: a pointer each, so that an
    // object with a destructor costs eight bytes more than one without.
    struct CleanupRun
    {
        CleanupRun *next;
        void (*destroy)(void *);
        int count;
        int capacity;
        void **objects() { return reinterpret_cast<void **>(this + 1); }
    };
    struct Block
    {
        std::unique_ptr<char[]> memory;
        std::size_t size;
    };

    template <typename T>
    static void destroy(void *object)
    {
        static_cast<T *>(object)->~T();
    }
    // A small number for each type made in arenas, to find the run that type fills.
    template <typename T>
    static int cleanupSlot()
    {
        static const int slot = nextCleanupSlot();
        return slot;
    }
    static int nextCleanupSlot();
    void noteCleanup(void *object, void (*destroyer)(void *), int slot);
    void destroyRunsUntil(CleanupRun *stop);
    void enterBlock(std::size_t size, std::size_t alignment);

    std::vector<Block> m_blocks; // those after m_current are free, kept by a rewind
    std::size_t m_current = 0;
    char *m_next = nullptr;
    char *m_end = nullptr;
    std::size_t m_used = 0;
    std::size_t m_reserved = 0;
    std::size_t m_blockSize = 16 * 1024;
    CleanupRun *m_runs = nullptr;      // newest first
    std::vector<CleanupRun *> m_openRuns; // the run each type fills now, by slot
};

} // namespace ast
