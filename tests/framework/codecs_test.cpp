// The codec component model: delivery to outputs, properties, copying,
// construction failures.
#include <string>
#include <vector>

#include "framework_test.h"

namespace {

// Answers each delivery with its word and records what it got.
class ScriptedSink : public SinkInterface {
public:
    explicit ScriptedSink(Status answer) : _answer(answer) {}
    // Stores bare addresses and takes no reference, so tests may compare the recorded buffers but
    // must not use them once the unit is gone.
    Status Receive(const ConnectionRecord* record) override {
        contexts.push_back(record->context);
        buffers.push_back(record->buffer);
        return _answer;
    }
    std::vector<void*> contexts;
    std::vector<Buffer*> buffers;

private:
    Status _answer;
};

// Concrete component with trivial state handling. Process passes its input straight to Deliver, so
// tests can reach the base class's delivery through either method.
class TestComponent : public CodecComponent {
public:
    TestComponent() = default;
    explicit TestComponent(RefObject* owner) : CodecComponent(owner) {}
    Status Open(Buffer*) override { return status::kOk; }
    Status Close() override { return status::kOk; }
    std::int32_t IsOpen() override { return 1; }
    Status Process(Buffer* input) override { return Deliver(input); }
};

class CodecTest : public FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        TestComponent* raw = nullptr;
        ASSERT_EQ(H(CreateCodec(&raw)), H(status::kOk));
        // The reference returned by CreateCodec is taken over rather than added to, so resetting
        // this pointer really destroys the component.
        component = RefPtr<TestComponent>::Adopt(raw);
    }
    void TearDown() override {
        component.Reset();
        FrameworkTest::TearDown();
    }
    RefPtr<TestComponent> component;
};

// Makes a distinct pointer value per output. It is compared and never dereferenced, so it need not
// point at anything.
void* Context(int i) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x100 + i)); }

// Outputs are served in the order they were added, and the first failure ends the round: with
// {kOk, kNoMemory, kOk} the third sink gets nothing. kAlreadyDone is not a failure, so delivery
// goes on and a later answer replaces it. An output without a target is passed over and leaves the
// previous result standing, and having no outputs at all counts as success.
TEST_F(CodecTest, DeliveryTable) {
    // A marker for the table alone: no sink is made for it, so it is never given as an answer.
    constexpr Status kNull = status::Word(0xFFFF);  // an output without a target
    struct Case {
        std::vector<Status> answers;
        Status result;
        std::vector<int> received;  // how many buffers each output got
    } cases[] = {
        {{}, status::kOk, {}},
        {{status::kBadArgument, status::kOk}, status::kBadArgument, {1, 0}},
        {{status::kAlreadyDone, status::kOk}, status::kOk, {1, 1}},
        {{status::kOk, status::kAlreadyDone}, status::kAlreadyDone, {1, 1}},
        {{status::kAlreadyDone, kNull}, status::kAlreadyDone, {1, 0}},
        {{status::kOk, status::kNoMemory, status::kOk}, status::kNoMemory, {1, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers.size());
        TestComponent* raw = nullptr;
        ASSERT_EQ(H(CreateCodec(&raw)), H(status::kOk));
        RefPtr<TestComponent> producer = RefPtr<TestComponent>::Adopt(raw);
        std::vector<RefPtr<ScriptedSink>> sinks;
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            // An empty pointer is still added as an output, which AddOutput accepts. It also keeps
            // the index in sinks equal to the output's position.
            sinks.push_back(c.answers[i] == kNull ? RefPtr<ScriptedSink>() : MakeRef<ScriptedSink>(c.answers[i]));
            ASSERT_EQ(H(producer->AddOutput(sinks.back().get(), Context(static_cast<int>(i)))), H(status::kOk));
        }
        RefPtr<MediaBuffer> unit = MakeRef<MediaBuffer>(1u);
        EXPECT_EQ(H(producer->Deliver(unit.get())), H(c.result));
        for (std::size_t i = 0; i < sinks.size(); ++i) {
            if (!sinks[i]) continue;
            // An ASSERT rather than an EXPECT, because the element accesses below need the record
            // to exist.
            ASSERT_EQ(static_cast<int>(sinks[i]->buffers.size()), c.received[i]) << "output " << i;
            if (c.received[i]) {
                EXPECT_EQ(sinks[i]->buffers[0], unit.get());
                EXPECT_EQ(sinks[i]->contexts[0], Context(static_cast<int>(i)));
            }
        }
        EXPECT_EQ(unit->RefCount(), 1);  // delivery adds no reference
    }
}

// AddOutput takes a reference of its own, hence 2, and destroying the component gives it back,
// hence 1. A caller may drop its sink as soon as it is connected.
TEST_F(CodecTest, ConnectionsHoldTheirSinksUntilTheComponentGoes) {
    RefPtr<ScriptedSink> sink = MakeRef<ScriptedSink>(status::kOk);
    ASSERT_EQ(H(component->AddOutput(sink.get(), nullptr)), H(status::kOk));
    EXPECT_EQ(sink->RefCount(), 2);
    component.Reset();
    EXPECT_EQ(sink->RefCount(), 1);
}

// Both items carry id 7, so the second replaces the value of the first instead of being listed
// beside it.
TEST_F(CodecTest, PropertiesReplaceByIdAndCopyTheirValues) {
    RefPtr<PropertyItem> first = MakeRef<PropertyItem>(7);
    first->_value.SetInteger(1);
    RefPtr<PropertyItem> second = MakeRef<PropertyItem>(7);
    ASSERT_EQ(H(second->_value.SetString("two")), H(status::kOk));
    second->_name.AssignText("name");
    ASSERT_EQ(H(component->SetProperty(first.get())), H(status::kOk));
    ASSERT_EQ(H(component->SetProperty(second.get())), H(status::kOk));
    EXPECT_EQ(component->Properties()->Count(), 1);

    // The id is the question and the rest of the item the answer: GetProperty looks up 7 and fills
    // in value and name.
    RefPtr<PropertyItem> asked = MakeRef<PropertyItem>(7);
    ASSERT_EQ(H(component->GetProperty(asked.get())), H(status::kOk));
    ASSERT_EQ(asked->_value.Type(), PropertyValue::ACSTRING);
    EXPECT_TRUE(asked->_value.String()->Equals("two"));
    EXPECT_NE(asked->_value.String(), second->_value.String());  // a copy, not shared
    EXPECT_TRUE(asked->_name.Equals("name"));

    RefPtr<PropertyItem> unknown = MakeRef<PropertyItem>(8);
    EXPECT_EQ(H(component->GetProperty(unknown.get())), H(status::kPropertyNotFound));
    EXPECT_EQ(H(component->SetProperty(nullptr)), H(status::kWrongState));
}

// An assignment that clears its target before reading the source would destroy the value when both
// are the same object. The test tries that with an object, whose reference count would drift, and
// with a string, whose text would be lost.
TEST_F(CodecTest, CopyingAPropertyOntoItselfChangesNothing) {
    RefPtr<Buffer> shared = MakeRef<Buffer>();
    RefPtr<PropertyItem> item = MakeRef<PropertyItem>(3);
    item->_value.SetObject(shared.get());
    item->_description.AssignText("kept");
    // One reference from the local pointer and one from the item's value; self-copying must leave
    // both as they are.
    EXPECT_EQ(shared->RefCount(), 2);
    ASSERT_EQ(H(item->Copy(*item)), H(status::kOk));
    ASSERT_EQ(H(item->_value.Assign(item->_value)), H(status::kOk));
    EXPECT_EQ(item->_value.Object(), shared.get());
    EXPECT_EQ(shared->RefCount(), 2);
    EXPECT_TRUE(item->_description.Equals("kept"));

    RefPtr<PropertyItem> text = MakeRef<PropertyItem>(4);
    ASSERT_EQ(H(text->_value.SetString("self")), H(status::kOk));
    ASSERT_EQ(H(text->Copy(*text)), H(status::kOk));
    ASSERT_EQ(H(text->_value.Assign(text->_value)), H(status::kOk));
    EXPECT_TRUE(text->_value.String()->Equals("self"));

    // Setting the stored item again copies it onto itself.
    ASSERT_EQ(H(component->SetProperty(item.get())), H(status::kOk));
    ASSERT_EQ(H(component->SetProperty(item.get())), H(status::kOk));
    EXPECT_EQ(item->_value.Object(), shared.get());

    // Two values sharing their last reference to an object.
    RefPtr<PropertyItem> other = MakeRef<PropertyItem>(3);
    ASSERT_EQ(H(other->Copy(*item)), H(status::kOk));
    // After these three resets, the value in other holds the only reference. Releasing it before
    // taking the new one would destroy the object in the middle of the self-assignment.
    item.Reset();
    component.Reset();
    shared.Reset();
    ASSERT_EQ(H(other->_value.Assign(other->_value)), H(status::kOk));
    PropertyValue copy;
    ASSERT_EQ(H(copy.Assign(other->_value)), H(status::kOk));
    ASSERT_EQ(H(other->_value.Assign(copy)), H(status::kOk));
    // One reference each for other and copy: assigning back the same object released one and took
    // one.
    EXPECT_EQ(other->_value.Object()->RefCount(), 2);
}

TEST_F(CodecTest, CopyFromSharesOutputsAndCopyingItselfChangesNothing) {
    RefPtr<ScriptedSink> a = MakeRef<ScriptedSink>(status::kOk), b = MakeRef<ScriptedSink>(status::kOk);
    ASSERT_EQ(H(component->AddOutput(a.get(), Context(1))), H(status::kOk));
    ASSERT_EQ(H(component->AddOutput(b.get(), Context(2))), H(status::kOk));
    RefPtr<PropertyItem> item = MakeRef<PropertyItem>(1);
    item->_value.SetDouble(2.5);
    component->SetProperty(item.get());

    // Clearing the outputs and properties before copying would leave nothing to copy from, so the
    // counts must still be 2 and 1.
    ASSERT_EQ(H(component->CopyFrom(component.get())), H(status::kOk));
    EXPECT_EQ(component->OutputCount(), 2);
    EXPECT_EQ(component->Properties()->Count(), 1);

    TestComponent* raw = nullptr;
    ASSERT_EQ(H(CreateCodec(&raw)), H(status::kOk));
    RefPtr<TestComponent> copy = RefPtr<TestComponent>::Adopt(raw);
    ASSERT_EQ(H(copy->CopyFrom(component.get())), H(status::kOk));
    // The two components point at the same connection objects, but each has its own property list,
    // so a later SetProperty on one does not reach the other.
    EXPECT_EQ(copy->Output(0), component->Output(0));  // shared, not copied
    EXPECT_NE(copy->Properties(), component->Properties());
    RefPtr<PropertyItem> asked = MakeRef<PropertyItem>(1);
    ASSERT_EQ(H(copy->GetProperty(asked.get())), H(status::kOk));
    EXPECT_EQ(asked->_value.Double(), 2.5);

    RefPtr<MediaBuffer> unit = MakeRef<MediaBuffer>(0u);
    component.Reset();  // the copy's connections stay alive
    ASSERT_EQ(H(copy->Process(unit.get())), H(status::kOk));
    // Exactly one entry per sink also shows that copying the component onto itself did not double
    // its connections.
    EXPECT_EQ(a->contexts, std::vector<void*>{Context(1)});
    EXPECT_EQ(b->contexts, std::vector<void*>{Context(2)});
    EXPECT_EQ(H(copy->CopyFrom(nullptr)), H(status::kWrongState));
}

// Pins what a component answers when it overrides none of these methods: not implemented, yet with
// outputs cleared so that a caller cannot mistake old contents for a result.
TEST_F(CodecTest, DefaultSlots) {
    std::uint8_t bytes[4] = {1, 2, 3, 4};
    RefPtr<Buffer> out = MakeRef<Buffer>(bytes, 4);
    out->SetLength(4);
    // An arbitrary value that must survive the call: the buffer is emptied, but the format is left
    // alone.
    std::int32_t format = 77;
    EXPECT_EQ(H(component->GetDecoderInfo(out.get(), &format)), H(status::kNotImplemented));
    EXPECT_EQ(out->Length(), 0);
    EXPECT_EQ(format, 77);
    EXPECT_EQ(H(component->GetConfiguration(out.get(), nullptr)), H(status::kNotImplemented));
    EXPECT_EQ(out->Data(), nullptr);
    // Non-null to begin with, so the check below proves that the call cleared it.
    void* p = &format;
    EXPECT_EQ(H(component->Reserved13(&p)), H(status::kNotImplemented));
    EXPECT_EQ(p, nullptr);
    // The exception among the defaults: end of stream needs no handling, so it reports success.
    EXPECT_EQ(H(component->EndOfStream()), H(status::kOk));
}

TEST_F(CodecTest, AConstructionThatRunsOutOfMemoryReportsAStatus) {
    int attempts = 0;
    // Each round's failure is used up inside CreateCodec, so it need not be disarmed before the
    // next.
    for (int n = 1; n <= 2; ++n) {  // the component itself, then its property list
        zv4e_test_FailAllocations(n, 1);
        // A dummy address, so that null afterwards shows CreateCodec wrote the result even on
        // failure.
        TestComponent* made = reinterpret_cast<TestComponent*>(1);
        EXPECT_EQ(H(CreateCodec(&made)), H(status::kNoMemory));
        EXPECT_EQ(made, nullptr);
        ++attempts;
    }
    FailNextAllocation();
    // The object itself takes no heap memory here, so the failure hits its property list. A
    // constructor cannot return a status, so callers have to ask InitStatus before using the
    // object.
    TestComponent direct;  // on the stack: no throw, the status tells
    EXPECT_EQ(H(direct.InitStatus()), H(status::kNoMemory));
    EXPECT_EQ(direct.Properties(), nullptr);
    RefPtr<PropertyItem> item = MakeRef<PropertyItem>(1);
    // Without a property list the component refuses the call instead of following a null pointer.
    EXPECT_EQ(H(direct.SetProperty(item.get())), H(status::kWrongState));
    EXPECT_EQ(attempts, 2);
}

// Fails the first allocation, then the second and so on, until a run gets through untouched. That
// covers each point of failure without fixing the number of allocations in the test.
TEST_F(CodecTest, ClonePropertyListUnderInjectedFailures) {
    for (int i = 0; i < 3; ++i) {
        RefPtr<PropertyItem> item = MakeRef<PropertyItem>(i);
        item->_value.SetString("value");
        component->SetProperty(item.get());
    }
    bool succeeded = false;
    // The limit of 40 ends the loop should cloning never succeed; the check after the loop then
    // reports it.
    for (int n = 1; !succeeded && n < 40; ++n) {
        SCOPED_TRACE(n);
        PropertyList* clone = nullptr;
        zv4e_test_FailAllocations(n, 1);
        const Status s = component->ClonePropertyList(&clone);
        zv4e_test_FailAllocations(0, 0);
        if (s == status::kOk) {
            succeeded = true;
            ASSERT_NE(clone, nullptr);
            EXPECT_EQ(clone->Count(), 3);
            for (int i = 0; i < 3; ++i) EXPECT_TRUE(clone->At(i)->_value.String()->Equals("value"));
            // The caller owns the returned list and must release it.
            clone->Release();
        } else {
            EXPECT_EQ(H(s), H(status::kNoMemory));
            // A failed clone hands out no half-filled list, so there is nothing for the caller to
            // release.
            EXPECT_EQ(clone, nullptr);
        }
    }
    EXPECT_TRUE(succeeded);
}

}  // namespace
