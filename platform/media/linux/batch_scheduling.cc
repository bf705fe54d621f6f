#include "platform/media/linux/batch_scheduling.h"

#include <sched.h>

namespace media {

namespace {

// Between the normal and the batch policy an unprivileged thread may switch
// freely; pid 0 is the calling thread.
bool setPolicy(int policy) {
  const sched_param none{};
  return sched_setscheduler(0, policy, &none) == 0;
}

}  // namespace

BatchScheduling::BatchScheduling() {
  if (sched_getscheduler(0) == SCHED_OTHER) changed_ = setPolicy(SCHED_BATCH);
}

BatchScheduling::~BatchScheduling() {
  if (changed_) setPolicy(SCHED_OTHER);
}

}  // namespace media
