/*
 * Keeps the request in one shared atomic; whoever sees it raised also sees what was written before
 * raising it.
 */
#include "update/tasks/canceltoken.h"

CancelToken::CancelToken()
    : m_flag(std::make_shared<std::atomic<bool>>(false))
{
}

void CancelToken::requestCancel() const
{
    m_flag->store(true, std::memory_order_release);
}

void CancelToken::reset() const
{
    m_flag->store(false, std::memory_order_release);
}

bool CancelToken::isCancelled() const
{
    return m_flag->load(std::memory_order_acquire);
}
