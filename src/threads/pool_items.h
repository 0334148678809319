// Many items run on the threads of a pool, more of them than threads.
#ifndef MORVANTA_POOL_ITEMS_H_
#define MORVANTA_POOL_ITEMS_H_

#include <cstddef>
#include <functional>

namespace morvanta_pso::internal {

class ThreadPool;

// Runs item(0) .. item(count - 1), each once, on the threads of `pool`, each
// thread taking the next item not yet taken as it comes free: a job of the
// pool has at most a share a thread. Returns when all have returned; an
// exception is rethrown as ThreadPool::run rethrows it, once the items
// taken are done.
void runPoolItems(ThreadPool& pool, std::size_t count,
                  const std::function<void(std::size_t)>& item);

}  // namespace morvanta_pso::internal

#endif  // MORVANTA_POOL_ITEMS_H_
