// Messages heard in a reverberant room: a shoebox's impulse response from
// its image sources (walls of one reflection coefficient, every image whose
// sound arrives within half a second), the message convolved with it and
// noise added at the microphone. In such a room a start tone's echo stays
// nearly as strong through the next token as the tone itself was.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "receiver_test_support.h"

namespace QELR {
namespace test {
namespace {

using Point = std::array<double, 3>;

struct Room {
    const char* name;
    Point size;  // m
    Point source, microphone;
    double reflection;  // of the walls' amplitude
};

// The impulse response from `source` to `microphone`, `seconds` long: every
// image source of the shoebox (Allen and Berkley's construction) as a tap
// of amplitude reflection^order / distance at its delay, split between the
// two samples around it.
std::vector<float> impulseResponse(const Room& room, int rate, double seconds)
{
    const double speedOfSound = 343.0;
    const size_t length = (size_t)(seconds * rate);
    std::vector<double> response(length + 1, 0.0);
    const int reach = (int)(seconds * speedOfSound / std::min({room.size[0], room.size[1], room.size[2]})) + 1;
    for (int u = 0; u < 8; ++u)
        for (int lx = -reach; lx <= reach; ++lx)
            for (int ly = -reach; ly <= reach; ++ly)
                for (int lz = -reach; lz <= reach; ++lz) {
                    const int l[3] = {lx, ly, lz};
                    double squared = 0.0;
                    int order = 0;
                    for (int axis = 0; axis < 3; ++axis) {
                        const int mirrored = (u >> axis) & 1;
                        const double image = (1 - 2 * mirrored) * room.source[axis] + 2.0 * l[axis] * room.size[axis];
                        squared += (image - room.microphone[axis]) * (image - room.microphone[axis]);
                        order += std::abs(l[axis] - mirrored) + std::abs(l[axis]);
                    }
                    const double distance = std::sqrt(squared);
                    const double delay = distance / speedOfSound * rate;
                    if (delay >= (double)length) continue;
                    const size_t at = (size_t)delay;
                    const double amplitude = std::pow(room.reflection, order) / distance, late = delay - (double)at;
                    response[at] += amplitude * (1.0 - late);
                    response[at + 1] += amplitude * late;
                }
    return std::vector<float>(response.begin(), response.begin() + (std::ptrdiff_t)length);
}

// `x` * `h`, as long as `x` and half of `h`.
std::vector<float> convolve(const std::vector<float>& x, const std::vector<float>& h)
{
    size_t n = 1;
    while (n < x.size() + h.size()) n *= 2;
    const size_t bins = n / 2 + 1;
    std::vector<float> a(n, 0.0f), b(n, 0.0f);
    std::copy(x.begin(), x.end(), a.begin());
    std::copy(h.begin(), h.end(), b.begin());
    std::vector<fftwf_complex> fa(bins), fb(bins);
    const auto forward = [n](std::vector<float>& in, std::vector<fftwf_complex>& out) {
        fftwf_plan plan = fftwf_plan_dft_r2c_1d((int)n, in.data(), out.data(), FFTW_ESTIMATE);
        fftwf_execute(plan);
        fftwf_destroy_plan(plan);
    };
    forward(a, fa);
    forward(b, fb);
    for (size_t k = 0; k < bins; ++k) {
        const float re = fa[k][0] * fb[k][0] - fa[k][1] * fb[k][1], im = fa[k][0] * fb[k][1] + fa[k][1] * fb[k][0];
        fa[k][0] = re / (float)n;
        fa[k][1] = im / (float)n;
    }
    fftwf_plan back = fftwf_plan_dft_c2r_1d((int)n, fa.data(), a.data(), FFTW_ESTIMATE);
    fftwf_execute(back);
    fftwf_destroy_plan(back);
    a.resize(x.size() + h.size() / 2);
    return a;
}

struct RoomCase {
    Room room;
    int sender, receiver, rate;
    size_t lead = 20000;  // samples of silence before the message
};

void PrintTo(const RoomCase& c, std::ostream* os)
{
    *os << c.room.name << ", mode " << c.sender << " heard by " << c.receiver << " at " << c.rate;
}

class InARoom : public ::testing::TestWithParam<RoomCase> {};

TEST_P(InARoom, TheMessageIsHeard)
{
    const RoomCase c = GetParam();
    const char* text = "r00mt3st5";
    std::vector<float> sent(c.lead, 0.0f);
    const std::vector<float> message = encode(text, c.sender, c.rate);
    sent.insert(sent.end(), message.begin(), message.end());
    sent.resize(sent.size() + 20000, 0.0f);
    std::vector<float> heard = convolve(sent, impulseResponse(c.room, c.rate, 0.5));
    // White noise 20 dB below the message's mean power at the microphone.
    double power = 0.0;
    for (size_t i = c.lead; i < c.lead + message.size(); ++i) power += (double)heard[i] * heard[i];
    addNoise(heard, (float)std::sqrt(3.0 * power / (double)message.size() / 100.0));

    ReceiverPtr r = makeReceiver(c.receiver, c.rate);
    // Once, good, and no damaged reading beside it.
    const std::vector<QELR_Event> messages = messagesOf(listen(r.get(), heard));
    ASSERT_EQ(messages.size(), 1u) << c.room.name;
    EXPECT_STREQ(messages[0].text, text);
    EXPECT_TRUE(messages[0].ok);
}

// An office of 4 x 3.2 x 2.7 m whose walls keep 86 % of the sound's power
// (a reverberation time of about 0.6 s), loudspeaker and microphone 2.1 m
// apart: a test that the first start tone falls after its token lost
// this message.
const Room kOffice = {"office", {4.0, 3.2, 2.7}, {1.94, 2.61, 1.12}, {1.71, 0.5, 1.22}, 0.93};

// Living rooms of 6.5 x 4.5 x 2.6 m (walls keeping 79 to 89 % of the power,
// a reverberation time of 0.5 to 1 s) where the tracked bands were lost: in
// the detector's spectrum the last token's echo, one position shift from
// the tones being read, pulled the clock tracker a shift off and the
// message came out damaged, or (the compression message at 48000 Hz in the
// second) the first start tone's echo in the second tone's neighbourhood
// hid the start.
const Room kLivingRoom = {"livingRoom", {6.5, 4.5, 2.6}, {0.54, 1.82, 0.41}, {5.17, 1.51, 1.19}, 0.941};
const Room kCorner = {"corner", {6.5, 4.5, 2.6}, {2.53, 3.70, 0.92}, {1.28, 0.50, 1.12}, 0.942};
const Room kSofa = {"sofa", {6.5, 4.5, 2.6}, {2.33, 1.64, 2.02}, {4.78, 0.71, 1.82}, 0.891};

// Rooms where the first reading came out damaged at 44100 Hz and a reading
// again is right. In the classroom the engine's frames fell where the
// tokens' echoes blur them, and at 44100 Hz, where a token lasts a whole
// number of hops, on every token (half a hop later they do not); in the
// bedroom and the study the clock tracker of the band lost the message (a
// reading again keeps to the detector's clock).
const Room kClassroom = {"classroom", {7.26, 5.52, 2.99}, {2.13, 1.43, 0.55}, {5.70, 2.25, 0.70}, 0.944};
const Room kBedroom = {"bedroom", {5.58, 4.08, 2.96}, {3.19, 0.70, 1.71}, {1.52, 1.64, 2.21}, 0.918};
const Room kStudy = {"study", {4.62, 3.21, 2.77}, {2.43, 2.48, 2.31}, {0.55, 2.79, 1.14}, 0.947};

INSTANTIATE_TEST_SUITE_P(Receiver, InARoom,
                         ::testing::Values(RoomCase{kOffice, QELR_MODE_AUDIBLE, QELR_MODE_AUDIBLE, 48000},
                                           RoomCase{kOffice, QELR_MODE_AUDIBLE, QELR_MODE_ALL, 48000},
                                           RoomCase{kLivingRoom, QELR_MODE_COMPRESSION, QELR_MODE_COMPRESSION, 48000},
                                           RoomCase{kLivingRoom, QELR_MODE_CUSTOM, QELR_MODE_CUSTOM, 48000},
                                           RoomCase{kLivingRoom, QELR_MODE_COMPRESSION, QELR_MODE_COMPRESSION, 44100},
                                           RoomCase{kLivingRoom, QELR_MODE_CUSTOM, QELR_MODE_CUSTOM, 44100},
                                           RoomCase{kCorner, QELR_MODE_NONAUDIBLE, QELR_MODE_NONAUDIBLE, 44100},
                                           RoomCase{kCorner, QELR_MODE_COMPRESSION, QELR_MODE_COMPRESSION, 48000},
                                           RoomCase{kCorner, QELR_MODE_COMPRESSION, QELR_MODE_ALL, 48000},
                                           RoomCase{kSofa, QELR_MODE_NONAUDIBLE, QELR_MODE_NONAUDIBLE, 48000},
                                           RoomCase{kClassroom, QELR_MODE_AUDIBLE, QELR_MODE_AUDIBLE, 44100, 20015},
                                           RoomCase{kBedroom, QELR_MODE_NONAUDIBLE, QELR_MODE_NONAUDIBLE, 44100, 20041},
                                           RoomCase{kStudy, QELR_MODE_CUSTOM, QELR_MODE_CUSTOM, 44100, 20224}),
                         [](const auto& info) {
                             return std::string(info.param.room.name) + "_Send" + std::to_string(info.param.sender) +
                                    "Hear" + std::to_string(info.param.receiver) + "_" +
                                    std::to_string(info.param.rate);
                         });

}  // namespace
}  // namespace test
}  // namespace QELR
