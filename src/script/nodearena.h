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
public:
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
    // Bytes handed out so far, for the budget of a parse.
    std::size_t bytesUsed() const { return m_used; }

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
    void noteCleanup(void *object, void (*destroy)(void *), int slot);

    std::vector<std::unique_ptr<char[]>> m_blocks;
    char *m_next = nullptr;
    char *m_end = nullptr;
    std::size_t m_used = 0;
    std::size_t m_blockSize = 16 * 1024;
    CleanupRun *m_runs = nullptr;      // newest first
    std::vector<CleanupRun *> m_openRuns; // the run each type fills now, by slot
};

} // namespace ast
