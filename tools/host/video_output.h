// VideoOutput: where the processed frames and audio go: the AVI file (AviWriter) or the same
// AVI as a stream to the standard output (AviWriter::ToStream, -o -, which an encoder reads
// from a pipe). Another output takes their place behind the same calls, so the stream and the
// commit do not change with it.
#pragma once
#include <windows.h>

#include "failure.h"

namespace host {

class VideoOutput {
public:
    virtual ~VideoOutput() = default;
    // One frame of the format the output was opened with. May be called on another thread
    // than WriteAudio.
    virtual Status WriteFrame(const BYTE* frame) = 0;
    // Ticks of the video without a frame (an output on a fine tick keeps a variable rate so);
    // an output of constant rate refuses them.
    virtual Status WriteGap(LONG ticks) = 0;
    // Audio bytes, whole blocks of the audio format.
    virtual Status WriteAudio(const BYTE* data, size_t bytes) = 0;
    // Ends the output and moves it to its final place (replacing what is there only when
    // `replace` is set).
    virtual Status Finish(bool replace) = 0;
    virtual ULONGLONG AudioBytes() const = 0;
    // Whether ReadFrame can give the frames back (a file can, a stream cannot).
    virtual bool CanReadBack() const = 0;
    // The index-th frame written (from 0), before Finish, into `frame` in the format's row order.
    virtual Status ReadFrame(LONG index, BYTE* frame) = 0;
};

}  // namespace host
