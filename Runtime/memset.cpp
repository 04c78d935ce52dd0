// memset: the compiler calls it to zero or fill buffers and structures.
#include "RuntimeRoutine.h"

RUNTIME_ROUTINE void *memset(void *Destination, int Value, size_t Length) {
  unsigned char *Bytes = (unsigned char *)Destination;
  while (Length-- != 0) {
    *Bytes++ = (unsigned char)Value;
  }
  return Destination;
}
