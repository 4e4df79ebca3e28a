/*
 * Runs a scene description through a BIFS encoder coupled to an object-descriptor encoder and
 * gathers what both deliver, with the status and error text. Text input is first written to a
 * temporary folder and then takes the same route as a scene file. One Collector per encoder
 * appends straight into the vectors of the result, so that result has to outlive both encoders'
 * work. Outputs are attached before either encoder is opened, and one Process call carries the
 * whole scene.
 */
#include "tests/bifs/support/SceneCompile.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bifs/BifsStreamEncoder.h"
#include "bifs/ODStreamEncoder.h"
#include "bifs/SceneCompiler.h"

namespace {

class Collector : public SinkInterface {
public:
    explicit Collector(std::vector<CompiledUnit>& units) : units_(units) {}
    Status Receive(const ConnectionRecord* record) override {
        auto* unit = static_cast<MediaBuffer*>(record->buffer);
        units_.push_back({unit->_composition_time, {unit->Data(), unit->Data() + unit->Length()}});
        return status::kOk;
    }

private:
    std::vector<CompiledUnit>& units_;
};

}  // namespace

CompiledScene CompileScene(const std::string& text, std::uint32_t flags,
                           const std::vector<std::pair<std::string, std::string>>& files) {
    char folder[] = "/tmp/zv-scene-XXXXXX";
    // mkdtemp replaces the X characters in place, which is why folder is a writable array and not
    // a string literal pointer.
    if (!mkdtemp(folder)) return {};
    const std::string scene = std::string(folder) + "/scene.txt";
    // The unnamed stream is destroyed at the end of the statement, so the text is flushed and
    // closed before the compiler opens it.
    std::ofstream(scene, std::ios::binary) << text;
    for (const auto& [name, contents] : files) std::ofstream(std::string(folder) + "/" + name, std::ios::binary) << contents;
    CompiledScene result = CompileSceneFile(scene, flags);
    std::filesystem::remove_all(folder);
    return result;
}

CompiledScene CompileSceneFile(const std::string& scene, std::uint32_t flags) {
    static const bool registered = (RegisterSceneCompiler(), true);
    (void)registered;
    CompiledScene result;
    BifsStreamEncoder* encoder = nullptr;
    ODStreamEncoder* od = nullptr;
    CreateCodec(&encoder);
    CreateCodec(&od);
    auto* bifsSink = new Collector(result.bifs);
    auto* odSink = new Collector(result.od);
    bifsSink->AddRef();
    odSink->AddRef();
    encoder->AddOutput(bifsSink, nullptr);
    od->AddOutput(odSink, nullptr);
    od->Open(nullptr);
    Buffer config;
    config.Set(reinterpret_cast<std::uint8_t*>(&flags), 4, 4);
    encoder->Open(&config);
    BifsProcessRequest request{od, scene.c_str()};
    Buffer in;
    in.Set(reinterpret_cast<std::uint8_t*>(&request), sizeof request, sizeof request);
    result.status = encoder->Process(&in);
    result.errors = encoder->ErrorText();
    encoder->Close();
    od->Close();
    encoder->Release();
    od->Release();
    bifsSink->Release();
    odSink->Release();
    return result;
}
