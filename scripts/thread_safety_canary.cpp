// Read without its lock: the thread-safety check must report this file.
#include "mylo/utils/tramble/values/mutex.hpp"

struct Canary {
  mylo::Mutex mu;
  int n MYLO_GUARDED_BY(mu) = 0;
  int read() { return n; }
};
