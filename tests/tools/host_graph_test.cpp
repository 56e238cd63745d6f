/*
 * Drives a HostGraph with a real SinkFilter and checks filter membership, reference counts, the
 * event queue and interface lookup. Each test gets a fresh graph and an unconnected filter whose
 * output discards its data. Filters go in through AddFilter and out through RemoveFilter or
 * RemoveAll, and the filter itself is asked which graph it belongs to. Events take a separate
 * path: Notify queues them from whichever thread calls it, and WaitEvent takes them out in the
 * same order.
 */
#include "client/host_graph.h"

#include <gtest/gtest.h>

#include <thread>

#include "kit/ref_ptr.h"
#include "platform/platform.h"
#include "tools/pcm_output.h"
#include "tools/sink_filter.h"

namespace tacitune::host {
namespace {

using namespace std::chrono_literals;
using client::HostGraph;

class HostGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    output_ = NewDiscardOutput();
    graph_.Attach(HostGraph::Create());
    filter_.Attach(SinkFilter::Create(output_.get(), false));
  }
  // QueryFilterInfo hands out the graph with a reference added. It is dropped at once so the
  // counts stay balanced, which leaves *graph fit for comparing only.
  std::u16string NameOf(IBaseFilter* filter, IFilterGraph** graph) {
    FILTER_INFO info{};
    EXPECT_EQ(filter->QueryFilterInfo(&info), S_OK);
    *graph = info.pGraph;
    if (info.pGraph) info.pGraph->Release();
    return info.achName;
  }
  // Declared first so that it is destroyed last: the filter was given only a raw pointer to this
  // output.
  std::unique_ptr<PcmOutput> output_;
  RefPtr<HostGraph> graph_;
  RefPtr<SinkFilter> filter_;
};

TEST_F(HostGraphTest, FiltersJoinWithTheirNameAndLeaveWhenRemoved) {
  ASSERT_EQ(graph_->AddFilter(filter_.Get(), u"Sink"), S_OK);
  IFilterGraph* joined = nullptr;
  EXPECT_EQ(NameOf(filter_.Get(), &joined), u"Sink");
  EXPECT_EQ(joined, static_cast<IFilterGraph*>(graph_.Get()));
  EXPECT_EQ(graph_->AddFilter(filter_.Get(), u"Again"), VFW_E_ALREADY_CONNECTED);

  RefPtr<IBaseFilter> found;
  EXPECT_EQ(graph_->FindFilterByName(u"Sink", found.Put()), S_OK);
  EXPECT_EQ(found.Get(), static_cast<IBaseFilter*>(filter_.Get()));
  // A failed lookup also clears the pointer left by the successful one before it.
  EXPECT_EQ(graph_->FindFilterByName(u"Other", found.Put()), VFW_E_NOT_FOUND);
  EXPECT_FALSE(found);

  EXPECT_EQ(graph_->RemoveFilter(filter_.Get()), S_OK);
  EXPECT_EQ(NameOf(filter_.Get(), &joined), u"");
  EXPECT_EQ(joined, nullptr);
  EXPECT_EQ(graph_->RemoveFilter(filter_.Get()), VFW_E_NOT_FOUND);
  EXPECT_EQ(graph_->AddFilter(nullptr, u"x"), E_POINTER);
}

TEST_F(HostGraphTest, HoldsOneReferencePerFilterUntilRemoveAll) {
  // Release returns the count that remains, so an AddRef and Release pair reads the count without
  // changing it.
  filter_->AddRef();
  const ULONG before = filter_->Release();
  ASSERT_EQ(graph_->AddFilter(filter_.Get(), u"Sink"), S_OK);
  filter_->AddRef();
  EXPECT_EQ(filter_->Release(), before + 1);
  EXPECT_EQ(graph_->FilterCount(), 1u);
  graph_->RemoveAll();
  EXPECT_EQ(graph_->FilterCount(), 0u);
  filter_->AddRef();
  EXPECT_EQ(filter_->Release(), before);
}

TEST_F(HostGraphTest, EventsArriveInOrderFromAnyThread) {
  // An empty queue ends the wait with no event once the timeout has passed.
  EXPECT_FALSE(graph_->WaitEvent(10ms)) << "no event yet";
  std::thread raiser([this] {
    for (LONG i = 0; i < 100; ++i) graph_->Notify(EC_USER + i, i, -i);
  });
  for (LONG i = 0; i < 100; ++i) {
    const auto event = graph_->WaitEvent(5s);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->code, EC_USER + i);
    EXPECT_EQ(event->param1, i);
    EXPECT_EQ(event->param2, -i);
  }
  raiser.join();
  EXPECT_FALSE(graph_->WaitEvent(0ms));
}

TEST_F(HostGraphTest, AnswersItsTwoInterfaces) {
  RefPtr<IMediaEventSink> sink;
  ASSERT_EQ(graph_->QueryInterface(IID_IMediaEventSink, sink.PutVoid()), S_OK);
  sink->Notify(EC_COMPLETE, S_OK, 0);
  const auto event = graph_->WaitEvent(1s);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->code, EC_COMPLETE);
  RefPtr<IFilterGraph> graph;
  // Asking the sink interface for the graph must lead back to the same object.
  EXPECT_EQ(sink->QueryInterface(IID_IFilterGraph, graph.PutVoid()), S_OK);
  EXPECT_EQ(graph.Get(), static_cast<IFilterGraph*>(graph_.Get()));
  RefPtr<IPin> none;
  EXPECT_EQ(graph_->QueryInterface(IID_IPin, none.PutVoid()), E_NOINTERFACE);
}

}  // namespace
}  // namespace tacitune::host
