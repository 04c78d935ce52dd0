// memcpy: the compiler calls it for copies of structures and arrays.
#include "RuntimeRoutine.h"

RUNTIME_ROUTINE void *memcpy(void *Destination, const void *Source, size_t Length) {
  unsigned char *To = (unsigned char *)Destination;
  const unsigned char *From = (const unsigned char *)Source;
  while (Length-- != 0) {
    *To++ = *From++;
  }
  return Destination;
}
