/* Modes of the flip filter: the mode argument of IFlipSettings::SetFormat.
   Plain C, no Windows headers, so the portable flipper shares it with applications. */
#ifndef FLIP_FLIP_MODE_H
#define FLIP_FLIP_MODE_H

enum FlipMode {
    FlipMirror = 1,         /* every row reversed left to right (the default)            */
    FlipVertical = 2,       /* the rows in reverse order                                  */
    FlipHalfTurn = 3,       /* turned by half a turn                                      */
    FlipFieldsVertical = 4, /* each field of an interlaced frame flipped top to bottom     */
    FlipFieldsHalfTurn = 5  /* each field turned by half a turn within itself              */
};
/* Every other value (0 and negative ones included) mirrors, as FlipMirror does. */

#endif
