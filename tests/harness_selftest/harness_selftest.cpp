#include "harness.h"
TEST(Probe, RunsSourceToSink) {
    kftest::LiveObjectBaseline baseline;
    {
        kftest::SourceConfig cfg;
        kf::ComPtr<kftest::CTestSource> source;
        kf::ComPtr<kftest::CTestSink> sink;
        ASSERT_EQ(kftest::CTestSource::Create(cfg, source), S_OK);
        ASSERT_EQ(kftest::CTestSink::Create({}, sink), S_OK);
        kftest::CTestGraph graph;
        ASSERT_EQ(graph.Build(source.Get(), {}, sink.Get()), S_OK);
        ASSERT_TRUE(graph.RunToCompletion(10000));
        EXPECT_EQ(sink->SampleCount(), 4u);
    }
    EXPECT_TRUE(baseline.IsBack());
}
