#pragma once

#include "engine/EngineVoice.h"

namespace brivola
{

// The voices' scalar rendering, run by run: the reference that the vector kernels (VoiceKernels.h)
// reproduce, and the path a voice takes on the vector path for a run in which its envelope changes
// stage.

/** Constant-power pan gains for a position in -1..1 (NaN counts as the centre). */
void panGains (double p, double& left, double& right) noexcept;

/** The envelope levels of one run of a voice, at most `wanted` samples. Returns how many samples the
    voice sounds in this run: fewer than `wanted` when its release ends inside the run, which sets
    `finished`. A preview's release-after-attack takes effect at the sample it is due. */
int envelopeRun (EngineVoice& v, double* level, int wanted, bool& finished) noexcept;

/** One run of a voice's raw output (oscillator and chain) on the scalar path. */
void scalarVoiceRun (EngineVoice& v, double* raw, int count) noexcept;

/** Adds one run of a voice's enveloped samples (sample s at samples[s x stride]) to the sums with its
    pan gains and raises its peak meter. */
void mixSamples (EngineVoice& v, const double* samples, std::size_t stride, int count, double* left, double* right) noexcept;

/** True when a voice's envelope keeps its stage through the next `count` samples and its release does
    not end among them: no release after the attack is pending, and a release has more than the run's
    length (with a margin far beyond the rounding of the summed time) to go. Such a run needs no
    per-sample decisions, so the vector kernels evaluate its envelope. */
bool envelopeRunsThrough (const EngineVoice& v, int count) noexcept;

/** The scalar reference for one sounding voice: rendered on its own in runs of up to 64 samples, first
    the envelope (which also finds where a finished release stops the voice), then the oscillator, then
    the chain; the enveloped samples are added into left and right with its pan gains and raise its peak
    meter. The voice must have a timbre. */
void renderVoiceScalar (EngineVoice& v, double* left, double* right, int numSamples) noexcept;

} // namespace brivola
