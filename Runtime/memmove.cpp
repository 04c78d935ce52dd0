// memmove: an overlap-safe copy, backwards when the destination lies above the source.
#include "RuntimeRoutine.h"

RUNTIME_ROUTINE void *memmove(void *Destination, const void *Source, size_t Length) {
  unsigned char *To = (unsigned char *)Destination;
  const unsigned char *From = (const unsigned char *)Source;
  if (To <= From || To >= From + Length) {
    while (Length-- != 0) {
      *To++ = *From++;
    }
  } else {
    while (Length-- != 0) {
      To[Length] = From[Length];
    }
  }
  return Destination;
}
