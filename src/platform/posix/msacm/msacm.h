// What the codec manager stand-in tells beyond the platform's result codes.
#pragma once

namespace tavi::msacm {

// Why the last stream of this thread did not decode whole: "no decoder for MP3 (libavcodec.so.59
// is not installed)", "no decoder for format tag 0x1234", "GSM 6.10: decode error after 4225 of
// 6500 bytes (Invalid data found when processing input)". Empty after a format was suggested, or
// a stream opened, and it decoded without an error. The text stays valid until this thread's
// next codec manager call.
const char* DecoderReason();

// Whether libavcodec is built in and loads on this host.
bool DecoderLibraryPresent();

}  // namespace tavi::msacm
