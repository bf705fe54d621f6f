// While a value lives, the calling thread runs under SCHED_BATCH, and so does
// every thread it starts (threads inherit their creator's policy). The live
// encoder is opened inside one: its worker threads then take their fair share
// of the CPU but do not preempt the recorder's frame tick when a frame wakes
// them, so on a busy or single core the tick is not stretched by the encoding
// of the frame it has just handed over. Pixels are unchanged: the encoder's
// output does not depend on how its threads are scheduled.
// A thread under any other policy than the normal one is left as it is, and a
// refused change just leaves the normal policy.
#pragma once

namespace media {

class BatchScheduling {
 public:
  BatchScheduling();
  ~BatchScheduling();  // the calling thread's normal policy again
  BatchScheduling(const BatchScheduling&) = delete;
  BatchScheduling& operator=(const BatchScheduling&) = delete;

 private:
  bool changed_ = false;
};

}  // namespace media
