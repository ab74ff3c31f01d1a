// The rate of the level envelope, the speech method's measurement: FFmpeg's
// filter writes it (level_envelope_filter), the analysis reads it
// (read_envelope) and the decision counts its frames (speech.h).
#ifndef QS_BASE_ENVELOPE_RATE_H_
#define QS_BASE_ENVELOPE_RATE_H_

namespace qs {

// The envelope's values per second: one frame every 10 ms.
inline constexpr int kEnvelopeRate = 100;

}  // namespace qs

#endif  // QS_BASE_ENVELOPE_RATE_H_
