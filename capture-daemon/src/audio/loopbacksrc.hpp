// TirnCapLoopbackSrc: the audio of one process tree, or of everything the
// system plays but one process tree, through process loopback (the capture
// engine of tirn/loopback/, WASAPI's "VAD\Process_Loopback" on Windows).
//
// Properties, named and valued as wasapi2src's process-loopback ones so the
// audio branch configures either element the same way:
//   loopback             boolean, default true; only loopback capture exists
//                        here, false is refused when the element opens
//   loopback-mode        "default", "include-process-tree",
//                        "exclude-process-tree"; "default" (whole-system
//                        loopback, wasapisrc's job) is refused when the
//                        element opens
//   loopback-target-pid  the process whose tree is included or left out;
//                        0 is refused when the element opens
// The properties are read when the element opens (NULL→READY): activation
// happens there, so an element that cannot capture fails that state change
// with an element error, before anything streams.
//
// Output: audio/x-raw, F32LE, interleaved, mono or stereo, 8 to 192 kHz
// (the engine converts), 48 kHz stereo unless downstream asks otherwise.
// Live; it provides no clock by default. When the captured processes are
// silent the engine delivers nothing; the element then produces silence, so
// its timeline keeps pace with real time.
//
// The type is registered at run time, once per process, without a plugin.
// Each instance runs its engine on a thread of its own, "tirncap-loopback",
// from NULL→READY (or READY→PAUSED after a stop) until the matching change
// back.
#pragma once

#include "audio/loopback_stream.hpp"

#include <gst/gst.h>

namespace tirncap::loopbacksrc {

// The GType of TirnCapLoopbackSrc, registered on first use. Thread-safe.
GType type();

// A new source (floating reference) whose capture engine comes from
// `engines` (this platform's process-loopback engine unless a test says
// otherwise).
GstElement *create(const char *name,
                   audio::EngineFactory engines = tirn::audio::makeLoopbackEngine);

} // namespace tirncap::loopbacksrc
