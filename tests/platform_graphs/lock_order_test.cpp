// The lock order of both shipped filters, deterministically: the harness's push source -> ours
// -> CLockProbeSink. The probe holds the streaming thread inside the chosen sample's Receive or
// inside EndOfStream until the graph has begun to stop (its own Stop comes first, then ours
// takes its lock and waits for the sample in progress), and then makes one call on our output
// pin, as the platform's renderers do. Each call must return, with the right answer, and our
// Stop must finish after it. A hang ends the program through the watchdog, naming the case.
#include <gtest/gtest.h>

#include <sstream>

#include "platform_graph_support.h"
#include "lock_probe_sink.h"

namespace {

using kf::ComPtr;
using kftest::FilterKind;
using kftest::ProbeCall;
using kftest::ProbeTrap;

// Drives one parameterised test through every pairing of filter, trap and call, and checks the
// answer the probe got. Two threads meet in the filter under test: the streaming thread, held in
// the sink, and the test's own thread, which calls Stop once the probe reports that it holds the
// other. The probe's result is read after Stop has returned and is judged by the kind of call. The
// source's frame count and duration are fixed here because the expected positions follow from
// them.
constexpr int kFrames = 6;
// In units of 100 ns, so 40 ms a frame; six frames last 2,400,000 units or 0.24 s, the figures the
// position calls are checked against.
constexpr REFERENCE_TIME kFrameDuration = 400000;

struct LockCase {
    FilterKind kind;
    ProbeTrap trap;
    ProbeCall call;
};

std::string CaseName(const LockCase& c) {
    std::ostringstream out;
    out << kftest::FilterName(c.kind) << ": " << kftest::ProbeCallName(c.call) << " on its output pin from the sink's "
        << (c.trap == ProbeTrap::Receive ? "Receive" : "EndOfStream") << " while the graph stops";
    return out.str();
}

// GoogleTest finds this through argument-dependent lookup and prints the case by name instead of
// as raw bytes, so it has to stay in LockCase's namespace.
void PrintTo(const LockCase& c, std::ostream* out) { *out << CaseName(c); }

class LockOrder : public kftest::LeakCheckedTest, public testing::WithParamInterface<LockCase> {
protected:
    void TearDown() override {
        kftest::LeakCheckedTest::TearDown();
        // The body's references are gone by now, so anything but S_OK means that an object or lock
        // of the module outlived the test.
        EXPECT_EQ(kftest::ModuleOf(GetParam().kind).CanUnloadNow(), S_OK) << "the module keeps objects";
    }
};

TEST_P(LockOrder, CallsFromTheStreamingThreadReturnWhileOurStopWaitsForIt) {
    const LockCase c = GetParam();
    const std::string name = CaseName(c);
    ASSERT_TRUE(kftest::ModuleOf(c.kind).Loaded());
    kftest::SourceConfig config = kftest::VideoSource(32, 16, false, kFrames, kftest::FillModel);
    config.frameDuration = kFrameDuration;
    {
        ComPtr<kftest::CTestSource> source;
        ASSERT_EQ(kftest::CTestSource::Create(config, source), S_OK);
        ComPtr<IBaseFilter> filter;
        ASSERT_EQ(kftest::ModuleOf(c.kind).CreateFilter(filter), S_OK);
        ASSERT_EQ(kftest::Configure(filter.Get(), c.kind, config.width, config.height), S_OK);
        ComPtr<kftest::CLockProbeSink> probe;
        // The index counts from 0, so 2 means the third of six samples, with streaming under way
        // before it and more to come after it. It has no effect when the trap is EndOfStream.
        ASSERT_EQ(kftest::CLockProbeSink::Create(c.trap, c.call, 2, probe), S_OK);
        // Declared after the filters and so destroyed before them, while the references above
        // still hold them.
        kftest::TestGraph graph;
        ASSERT_EQ(graph.Build(source.Get(), {filter.Get()}, probe.Get()), S_OK);

        // Started before Run because a deadlock would keep Stop from returning, and no assertion
        // after it could then report anything.
        kftest::Watchdog watchdog(name.c_str(), 20000);
        ASSERT_TRUE(SUCCEEDED(graph.Run())) << name;
        // Stop must not come earlier: with no sample in progress the filter would have nothing to
        // wait for, and the case would prove nothing.
        ASSERT_TRUE(probe->WaitTrapped(10000)) << name << ": the streaming thread never reached the trap";
        EXPECT_EQ(graph.Stop(), S_OK) << name;
        const kftest::ProbeResult r = probe->Result();
        // If the probe's wait ran out, its call was made with no Stop under way, and even a right
        // answer says nothing about the lock order.
        EXPECT_TRUE(r.stopSeen) << name << ": the graph did not stop the sink before the probe gave up waiting";
        // The probe sets done after its call has returned, so this ties the end of Stop to the end
        // of the held sample.
        EXPECT_TRUE(r.done) << name << ": our Stop returned before the sample in progress was done";

        switch (c.call) {
            case ProbeCall::GetStopPosition:
                EXPECT_EQ(r.hr, S_OK) << name;
                EXPECT_EQ(r.position, kFrames * kFrameDuration) << name;
                break;
            case ProbeCall::GetCurrentPosition:
                EXPECT_EQ(r.hr, S_OK) << name;
                // How far streaming got depends on timing, so just the range from 0 to 2,400,000
                // is certain.
                EXPECT_GE(r.position, 0) << name;
                EXPECT_LE(r.position, kFrames * kFrameDuration) << name;
                break;
            case ProbeCall::GetStopTime:
                EXPECT_EQ(r.hr, S_OK) << name;
                // 10,000,000 units make a second: 2,400,000 / 1e7 = 0.24.
                EXPECT_DOUBLE_EQ(r.seconds, kFrames * kFrameDuration / 1e7) << name;
                break;
            case ProbeCall::ConnectionMediaType: {
                EXPECT_EQ(r.hr, S_OK) << name;
                EXPECT_EQ(*r.type.Subtype(), MEDIASUBTYPE_RGB24) << name;
                // Fatal because the cast below reads a whole VIDEOINFOHEADER from the format
                // block.
                ASSERT_GE(r.type.FormatLength(), sizeof(VIDEOINFOHEADER)) << name;
                const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(r.type.Format());
                EXPECT_EQ(vih->bmiHeader.biWidth, config.width) << name;
                EXPECT_EQ(vih->bmiHeader.biHeight, config.height) << name;
                break;
            }
            case ProbeCall::QueryPinInfo: {
                EXPECT_EQ(r.hr, S_OK) << name;
                EXPECT_EQ(r.direction, PINDIR_OUTPUT) << name;
                ComPtr<IUnknown> filterIdentity;
                // COM promises equal pointers for one object only when both were queried as
                // IUnknown; the probe stored its side the same way.
                filter->QueryInterface(IID_IUnknown, filterIdentity.PutVoid());
                EXPECT_EQ(r.pinFilter, filterIdentity.Get()) << name << ": the pin names another filter";
                break;
            }
            case ProbeCall::ConnectedTo:
                EXPECT_EQ(r.hr, S_OK) << name;
                EXPECT_EQ(r.peer, probe->InputPin()) << name;
                break;
            case ProbeCall::EnumMediaTypes:
                EXPECT_EQ(r.hr, S_OK) << name;
                EXPECT_TRUE(r.enumerated) << name;
                break;
            case ProbeCall::QualityNotify: {
                // The stamp answers the message itself; the flip passes it on to the source,
                // which records it.
                EXPECT_EQ(r.hr, S_OK) << name;
                const std::vector<kftest::QualityRecord> got = source->QualityMessages();
                ASSERT_EQ(got.size(), c.kind == FilterKind::Flip ? 1u : 0u) << name;
                if (!got.empty()) {
                    EXPECT_EQ(got[0].quality.Type, Famine) << name;
                    // The same type and lateness that the probe sent, so the message reached the
                    // source with these fields unchanged.
                    EXPECT_EQ(got[0].quality.Late, 400000) << name;
                }
                break;
            }
        }
    }
}

// 2 filters x 2 traps x 8 calls give 32 cases. A new ProbeCall needs an entry here, a branch in
// the test's switch, and one each in Probe and ProbeCallName.
std::vector<LockCase> AllCases() {
    std::vector<LockCase> cases;
    for (FilterKind kind : {FilterKind::Stamp, FilterKind::Flip})
        for (ProbeTrap trap : {ProbeTrap::EndOfStream, ProbeTrap::Receive})
            for (ProbeCall call : {ProbeCall::GetStopPosition, ProbeCall::GetCurrentPosition, ProbeCall::GetStopTime,
                                   ProbeCall::ConnectionMediaType, ProbeCall::QueryPinInfo, ProbeCall::ConnectedTo,
                                   ProbeCall::EnumMediaTypes, ProbeCall::QualityNotify})
                cases.push_back({kind, trap, call});
    return cases;
}

std::string TestName(const testing::TestParamInfo<LockCase>& info) {
    std::string call = kftest::ProbeCallName(info.param.call);
    std::string name = std::string(info.param.kind == FilterKind::Stamp ? "Stamp" : "Flip") +
                       (info.param.trap == ProbeTrap::Receive ? "_Receive_" : "_EndOfStream_");
    // Drops the interface name and replaces underscores, which separate the parts of the test
    // name: IMediaPosition::get_StopTime on the flip in Receive becomes Flip_Receive_getXStopTime.
    for (char ch : call.substr(call.find("::") + 2)) name += ch == '_' ? 'X' : ch;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, LockOrder, testing::ValuesIn(AllCases()), TestName);

}  // namespace
