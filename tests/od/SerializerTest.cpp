// The descriptor serializer: the object-descriptor stream's codec component
// and SerializeDescriptorRecord.
#include <cstring>

#include "OdTestSupport.h"

namespace {

// Keeps a copy of every delivered access unit, checked with the ISO reader.
class CaptureSink : public SinkInterface {
public:
    // One delivered access unit. context is the pointer given to AddOutput for this receiver, so a
    // test can tell which registration was served.
    struct Unit {
        Bytes bytes;
        std::uint64_t composition, decoding;
        std::uint32_t flags;
        void* context;
    };
    // The bytes are copied because the tests look at them after Process has returned. A buffer
    // that is not a MediaBuffer is kept too, with times and flags of 0. The unit is stored before
    // answer goes back, so a receiver set to fail still shows what reached it.
    Status Receive(const ConnectionRecord* record) override {
        CheckedTree(Bytes(record->buffer->Data(), record->buffer->Data() + record->buffer->Length()), context);
        const auto* media = dynamic_cast<const MediaBuffer*>(record->buffer);
        units.push_back({Bytes(record->buffer->Data(), record->buffer->Data() + record->buffer->Length()),
                         media ? media->_composition_time : 0, media ? media->_decoding_time : 0,
                         media ? media->GetFlags() : 0, record->context});
        return answer;
    }
    std::vector<Unit> units;
    Status answer = status::kOk;
    // The ISO reader must know where the outermost tag stands, since tag 1 is an update among
    // commands and an object descriptor among descriptors. A test that sends other classes sets
    // this first.
    iso::Context context = iso::Context::Command;
};

class Serializer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CreateCodec(&serializer_), status::kOk);
        sink_ = MakeRef<CaptureSink>();
        ASSERT_EQ(serializer_->AddOutput(sink_.get(), &trackContext_), status::kOk);
        input_ = MakeRef<MediaBuffer>(kMediaBufferSync);
    }
    void TearDown() override { serializer_->Release(); }

    // Process() of a record, as the MP4 sink hands it over.
    Status ProcessRecord(DescriptorRecord* record, std::uint64_t time = 1) {
        // The buffer's data address is the record itself, not coded bytes, so the record must stay
        // alive until Process returns. The decoding time is one more than the composition time, so
        // a mix-up of the two would show.
        input_->Set(reinterpret_cast<std::uint8_t*>(record), 4, 4);
        input_->SetTimes(time, time + 1);
        return serializer_->Process(input_.get());
    }
    Bytes Delivered() const { return sink_->units.empty() ? Bytes{} : sink_->units.back().bytes; }

    DescriptorSerializer* serializer_ = nullptr;
    RefPtr<CaptureSink> sink_;
    RefPtr<MediaBuffer> input_;
    int trackContext_ = 0;
};

RecordPtr<ES_DescriptorRecord> TrackRecord(std::uint16_t esId, std::uint8_t objectType, std::uint8_t streamType) {
    auto es = NewRecord<ES_DescriptorRecord>();
    es->ES_ID = esId;
    es->decConfigDescr.objectTypeIndication = objectType;
    es->decConfigDescr.streamType = streamType;
    // This leaves no trace in the coded bytes: the SL descriptor comes out as 06 01 02, with a
    // payload of one byte.
    es->slConfigDescr.timeStampResolution = 1000;
    return es;
}

// An update holding one object descriptor with the track's ES descriptor.
RecordPtr<ObjectDescriptorUpdateRecord> UpdateOf(const ES_DescriptorRecord* es) {
    // od is destroyed on return while update lives on, so the list has to hold its own copy of
    // what is appended. es stays with the caller.
    auto update = NewRecord<ObjectDescriptorUpdateRecord>();
    auto od = NewRecord<ObjectDescriptorRecord>();
    od->ObjectDescriptorID = es->ES_ID;
    EXPECT_EQ(AppendToDescriptorList(&od->esDescr, es), status::kOk);
    EXPECT_EQ(AppendToDescriptorList(&update->OD, od.get()), status::kOk);
    return update;
}

TEST_F(Serializer, AnUpdateOfOneEmptyObjectDescriptorIsSixBytes) {
    LeakCheck leaks;
    auto update = NewRecord<ObjectDescriptorUpdateRecord>();
    auto od = NewRecord<ObjectDescriptorRecord>();
    ASSERT_EQ(AppendToDescriptorList(&update->OD, od.get()), status::kOk);
    ASSERT_EQ(ProcessRecord(update.get(), 7), status::kOk);
    ASSERT_EQ(sink_->units.size(), 1u);
    const CaptureSink::Unit& unit = sink_->units[0];
    // Tag 1 with size 4 wraps tag 1 with size 2. The payload 00 5f is a 10-bit ID of 1, a URL flag
    // of 0 and five reserved ones: 0000000001 0 11111.
    EXPECT_EQ(ToHex(unit.bytes), "01 04 01 02 00 5f");
    EXPECT_EQ(CheckedTree(unit.bytes, iso::Context::Command), "1(1)");
    EXPECT_EQ(unit.composition, 7u);
    EXPECT_EQ(unit.decoding, 8u);
    EXPECT_EQ(unit.flags, kMediaBufferSync);
    EXPECT_EQ(unit.context, &trackContext_);
    EXPECT_EQ(serializer_->GetBitBuffer(), nullptr);
}

TEST_F(Serializer, TheMoviesUpdateCarriesAnObjectDescriptorPerTrack) {
    LeakCheck leaks;
    auto update = NewRecord<ObjectDescriptorUpdateRecord>();
    auto vol = NewRecord<DecoderSpecificInfoRecord>();
    const std::uint8_t header[] = {0x00, 0x00, 0x01, 0xB0, 0x01};
    ASSERT_EQ(InitByteStringField(&vol->info, header, 5), status::kOk);
    auto video = TrackRecord(5, 0x20, 4);
    video->decConfigDescr.decSpecificInfo = vol.get();
    auto audio = TrackRecord(6, 0x40, 5);
    for (ES_DescriptorRecord* track : {video.get(), audio.get()}) {
        ObjectDescriptorRecord od;
        ASSERT_EQ(InitObjectDescriptorRecord(&od), status::kOk);
        od.ObjectDescriptorID = track->ES_ID;
        ASSERT_EQ(AppendToDescriptorList(&od.esDescr, track), status::kOk);
        ASSERT_EQ(AppendToDescriptorList(&update->OD, &od), status::kOk);
        ReleaseDescriptorRecord(&od);
    }
    ASSERT_EQ(ProcessRecord(update.get()), status::kOk);
    // The sizes add up from the inside. The video's decoder configuration has 13 bytes of fields
    // and 7 of decoder info, 20 or hex 14; its ES descriptor 3 + 22 + 3 = 28 or 1c; its object
    // descriptor 2 + 30 = 32 or 20. Both object descriptors take 34 + 27 = 61 bytes, or 3d. Stream
    // types 4 and 5 become 11 and 15, since the type fills the top six bits, above a 0 and a 1.
    EXPECT_EQ(ToHex(Delivered()),
              ToHex(Hex("01 3d"
                        "01 20 01 5f 03 1c 00 05 01 04 14 20 11 00 10 00 00 00 00 00 00 00 00 00 05 05 00 00 01 b0 01 "
                        "06 01 02"
                        "01 19 01 9f 03 15 00 06 01 04 0d 40 15 00 10 00 00 00 00 00 00 00 00 00 06 01 02")));
    EXPECT_EQ(CheckedTree(Delivered(), iso::Context::Command), "1(1(3(4(5) 6)) 1(3(4 6)))");
}

TEST_F(Serializer, TheESDescriptorExampleIs23Bytes) {
    auto es = NewRecord<ES_DescriptorRecord>();
    es->streamPriority = 0;
    es->decConfigDescr.objectTypeIndication = 1;
    es->decConfigDescr.streamType = 1;
    es->decConfigDescr.bufferSizeDB = 0;
    Bytes bytes;
    ASSERT_EQ(SerializeRecord(es.get(), &bytes), status::kOk);
    EXPECT_EQ(ToHex(bytes), ToHex(Hex("03 15 00 01 00 04 0d 01 05 00 00 00 00 00 00 00 00 00 00 00 06 01 02")));
    EXPECT_EQ(CheckedTree(bytes), "3(4 6)");
}

TEST_F(Serializer, TheScenesBIFSConfigIsEightBytes) {
    auto config = NewRecord<BIFSConfigRecord>();
    config->nodeIDbits = 10;
    config->routeIDbits = 0;
    config->protoIDbits = 10;
    config->isCommandStream = 1;
    config->pixelMetric = 1;
    config->hasSize = 1;
    config->pixelWidth = 320;
    config->pixelHeight = 240;
    config->randomAccess = 1;
    Buffer* bytes = nullptr;
    ASSERT_EQ(serializer_->SerializeDescriptorRecord(&bytes, config.get()), status::kOk);
    ASSERT_NE(bytes, nullptr);
    const Bytes copy(bytes->Data(), bytes->Data() + bytes->Length());
    // The payload holds 5 bits for 10, 5 bits for 0, three flags of 1 and two 16-bit numbers, 320
    // and 240: 45 bits, padded with three zeros to 6 bytes. protoIDbits and randomAccess are set
    // above, yet leave no bits here.
    EXPECT_EQ(ToHex(copy), "05 06 50 38 0a 00 07 80");
    EXPECT_EQ(CheckedTree(copy), "5");
    EXPECT_EQ(bytes->OwnsData(), 1);
    EXPECT_EQ(bytes->RefCount(), 1);
    EXPECT_EQ(bytes->AllocSize(), 8);
    bytes->Release();
    EXPECT_EQ(serializer_->GetBitBuffer(), nullptr);
    EXPECT_TRUE(sink_->units.empty());
}

TEST_F(Serializer, TheSizeFieldTakesAsFewBytesAsThePayloadNeeds) {
    // Each size byte carries seven bits, high group first, and its top bit says that another byte
    // follows. 128 is 1 times 128 plus 0, so 81 00; 16384 is 1 times 128 times 128, so 81 80 00.
    const std::pair<std::int32_t, const char*> cases[] = {{127, "05 7f"}, {128, "05 81 00"}, {16384, "05 81 80 00"}};
    for (const auto& [length, head] : cases) {
        auto dsi = NewRecord<DecoderSpecificInfoRecord>();
        const Bytes info(static_cast<std::size_t>(length), 0xAA);
        ASSERT_EQ(InitByteStringField(&dsi->info, info.data(), length), status::kOk);
        Bytes bytes;
        ASSERT_EQ(SerializeRecord(dsi.get(), &bytes), status::kOk);
        const Bytes expectedHead = Hex(head);
        ASSERT_EQ(bytes.size(), expectedHead.size() + info.size());
        EXPECT_EQ(ToHex(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(expectedHead.size()))), head);
        CheckedTree(bytes);
    }
}

TEST_F(Serializer, AnAudioConfigurationNestsItsGeneralAudioPart) {
    auto general = NewRecord<GeneralAudioConfigRecord>();
    // The flag adds a 14-bit field, so the general part grows from 3 to 17 bits and needs 3 bytes.
    general->dependsOnCoreCoder = 1;
    auto audio = NewRecord<AudioSpecificConfigRecord>();
    audio->audioObjectType = 2;
    // Index 15 puts the frequency itself into the bytes as 24 bits. With 5 bits of type, 4 of
    // index and 4 of channels that makes 37 bits, padded to the five bytes 17 80 56 22 10.
    audio->samplingFrequencyIndex = 15;
    audio->samplingFrequency = 44100;
    audio->channelConfiguration = 2;
    audio->GASpecificConfig = general.get();
    Bytes bytes;
    ASSERT_EQ(SerializeRecord(audio.get(), &bytes), status::kOk);
    EXPECT_EQ(ToHex(bytes), "05 0a 17 80 56 22 10 05 03 40 00 00");
    CheckedTree(bytes);
    // The nested configuration is a descriptor of its own after the five bytes of fields.
    EXPECT_EQ(CheckedTree(Bytes(bytes.begin() + 7, bytes.end())), "5");
}

TEST_F(Serializer, AnInitialObjectDescriptorIsWrittenInItsOwnSyntax) {
    auto iod = NewRecord<InitialObjectDescriptorRecord>();
    auto es = TrackRecord(1, 1, 1);
    ASSERT_EQ(AppendToDescriptorList(&iod->esDescr, es.get()), status::kOk);
    Bytes bytes;
    ASSERT_EQ(SerializeRecord(iod.get(), &bytes), status::kOk);
    // The tag is 2 in place of 1, and five one-byte fields stand between the ID bytes and the ES
    // descriptor. The size 1e is 2 + 5 + 23 = 30.
    EXPECT_EQ(ToHex(Bytes(bytes.begin(), bytes.begin() + 9)), "02 1e 00 5f fe fe fe fe fe");
    EXPECT_EQ(CheckedTree(bytes), "2(3(4 6))");
}

// The tag number decides, not the class: class 8 is an object descriptor, whose tag 1 is also the
// update's, and so it is accepted. A refused record must not add a unit.
TEST_F(Serializer, ProcessCodesEveryRecordWithACommandTag) {
    const std::pair<std::int32_t, Status> cases[] = {
        {8, status::kOk}, {11, status::kOk}, {3, status::kOk}, {42, status::kNotCommandTag}, {23, status::kNotCommandTag}};
    for (const auto& [classId, expected] : cases) {
        DescriptorRecord* record = nullptr;
        ASSERT_EQ(CreateDescriptorRecordDefault(&record, classId), status::kOk);
        sink_->context = ContextOfClass(classId);
        const std::size_t before = sink_->units.size();
        EXPECT_EQ(ProcessRecord(record), expected) << classId;
        EXPECT_EQ(sink_->units.size(), before + (Succeeded(expected) ? 1 : 0)) << classId;
        DestroyDescriptorRecord(record);
    }
}

TEST_F(Serializer, NothingToCodeIsASuccessThatDeliversNothing) {
    EXPECT_EQ(serializer_->Process(nullptr), status::kOk);
    RefPtr<MediaBuffer> empty = MakeRef<MediaBuffer>(kMediaBufferSync);
    EXPECT_EQ(serializer_->Process(empty.get()), status::kOk);
    EXPECT_TRUE(sink_->units.empty());
    // Starts as a non-null address, so that the null found afterwards proves the call cleared it.
    Buffer* bytes = reinterpret_cast<Buffer*>(1);
    EXPECT_EQ(serializer_->SerializeDescriptorRecord(&bytes, nullptr), status::kOk);
    EXPECT_EQ(bytes, nullptr);
}

TEST_F(Serializer, OpenMakesABitBufferThatTheNextRunReleases) {
    // Close leaves both the bit buffer and the open state as they were; it is the coding of a
    // record that drops the buffer.
    ASSERT_EQ(serializer_->Open(nullptr), status::kOk);
    EXPECT_NE(serializer_->GetBitBuffer(), nullptr);
    EXPECT_EQ(serializer_->Close(), status::kOk);
    EXPECT_NE(serializer_->GetBitBuffer(), nullptr);
    EXPECT_EQ(serializer_->IsOpen(), 1);
    auto update = NewRecord<ObjectDescriptorUpdateRecord>();
    ASSERT_EQ(ProcessRecord(update.get()), status::kOk);
    EXPECT_EQ(ToHex(Delivered()), "01 00");
    EXPECT_EQ(serializer_->GetBitBuffer(), nullptr);
    std::int32_t format = 9;
    RefPtr<Buffer> out = MakeRef<Buffer>();
    EXPECT_EQ(serializer_->GetDecoderInfo(out.get(), &format), status::kNotImplemented);
}

TEST_F(Serializer, AReceiversFailureIsReturnedAndStopsTheDelivery) {
    RefPtr<CaptureSink> second = MakeRef<CaptureSink>();
    ASSERT_EQ(serializer_->AddOutput(second.get(), nullptr), status::kOk);
    // sink_ was added first, in SetUp, so its failure must keep the delivery from reaching second.
    // The status has to come back unchanged.
    sink_->answer = status::Word(0x880D);
    auto update = NewRecord<ObjectDescriptorUpdateRecord>();
    EXPECT_EQ(ProcessRecord(update.get()), status::Word(0x880D));
    EXPECT_EQ(sink_->units.size(), 1u);
    EXPECT_TRUE(second->units.empty());
}

TEST_F(Serializer, ADescriptorNoReaderCouldFollowIsRefusedAndNothingDelivered) {
    auto update = NewRecord<ObjectDescriptorUpdateRecord>();
    auto od = NewRecord<ObjectDescriptorRecord>();
    od->URL_Flag = 1;
    // A URL's length is coded in a single byte, so 255 is the most it can say and 256 would come
    // out as 0. The record itself takes the long string; the refusal comes at coding, and the bit
    // buffer is dropped on this path too.
    const std::string url(256, 'u');
    ASSERT_EQ(InitByteStringField(&od->URLstring, reinterpret_cast<const std::uint8_t*>(url.data()), 256),
              status::kOk);
    ASSERT_EQ(AppendToDescriptorList(&update->OD, od.get()), status::kOk);
    EXPECT_EQ(ProcessRecord(update.get()), status::kBadArgument);
    EXPECT_TRUE(sink_->units.empty());
    EXPECT_EQ(serializer_->GetBitBuffer(), nullptr);
    Bytes bytes;
    EXPECT_EQ(SerializeRecord(od.get(), &bytes), status::kBadArgument);
    EXPECT_TRUE(bytes.empty());
}

TEST_F(Serializer, RunningOutOfMemoryDeliversNothingAndKeepsNothing) {
    LeakCheck leaks;
    // A small update, and one large enough that the bit buffer grows many times.
    auto registration = NewRecord<RegistrationDescriptorRecord>();
    const Bytes info(600, 0x55);
    ASSERT_EQ(InitByteStringField(&registration->additionalIdentificationInfo, info.data(), 600), status::kOk);
    auto video = TrackRecord(5, 0x20, 4);
    auto audio = TrackRecord(6, 0x40, 5);
    audio->regDescr = registration.get();
    auto small = UpdateOf(video.get());
    auto large = UpdateOf(audio.get());

    for (DescriptorRecord* record : {static_cast<DescriptorRecord*>(small.get()), static_cast<DescriptorRecord*>(large.get())}) {
        ASSERT_EQ(ProcessRecord(record), status::kOk);
        const Bytes expected = Delivered();
        sink_->units.clear();
        // More than five failing runs show that the injected failures really reach the serializer.
        // The same object must then work again on the next call.
        EXPECT_GT(ForEachAllocationFailure([&] {
                      const Status s = ProcessRecord(record);
                      EXPECT_EQ(sink_->units.size(), Succeeded(s) ? 1u : 0u);
                      return s;
                  }),
                  5);
        EXPECT_EQ(ToHex(Delivered()), ToHex(expected));
        sink_->units.clear();

        EXPECT_GT(ForEachAllocationFailure([&] {
                      Buffer* bytes = nullptr;
                      const Status s = serializer_->SerializeDescriptorRecord(&bytes, record);
                      EXPECT_EQ(Failed(s), bytes == nullptr);
                      if (bytes) {
                          EXPECT_EQ(ToHex(Bytes(bytes->Data(), bytes->Data() + bytes->Length())), ToHex(expected));
                          // ForEachAllocationFailure looks for leftover blocks only after failing
                          // runs, so a buffer kept by the succeeding run would show up in
                          // LeakCheck.
                          bytes->Release();
                      }
                      return s;
                  }),
                  5);
    }
}

}  // namespace
