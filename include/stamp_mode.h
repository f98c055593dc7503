/* Display modes of the stamp filter: the mode argument of IStampSettings::SetFormat.
   Plain C, no Windows headers, so the portable stamp code shares it with applications. */
#ifndef KORVANE_STAMP_MODE_H
#define KORVANE_STAMP_MODE_H

enum StampMode {
    StampFrameCount = 0,  /* "0000000001": the count, ten digits at least            */
    StampClock30Drop = 1, /* "00:00:00;01": 30 frames a second, drop adjusted        */
    StampClock30 = 2,     /* "00:00:00:01": 30 frames a second                        */
    StampFeet72 = 3,      /* "Feet 000 Frames 01": 72 frames a foot (the default)     */
    StampFeet80 = 4,      /* "Feet:000, Frames:01": 80 frames a foot                  */
    StampFeet40 = 5,      /* "Feet:000, Frames:01": 40 frames a foot                  */
    StampClock24 = 6,     /* "00:00:00.01": 24 frames a second                        */
    StampClock18 = 7      /* "00:00:00.01": 18 frames a second                        */
};
/* Any other value is stored as it is and stamps nothing. */

#endif
