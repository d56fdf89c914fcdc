// Board 172 streaming with the neural accelerator's end on the host's rings: the front infrared
// camera's frames on channel 3 go to the face network only while the host runs a face
// identification on it, and the wide camera's preview, with its face pyramid, to the scene
// detector.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "camera/abi/ai_camera_meta.h"
#include "camera/abi/buffer_pools.h"
#include "camera/abi/channel_info.h"
#include "camera/abi/commands.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_faces.h"
#include "camera/faces/scene/AcDetNode.h"
#include "camera/faces/scene/ac_det_symbols.h"
#include "sim/devices/neural/data/SyntheticCorrelation.h"
#include "sim/devices/neural/data/SyntheticSceneDetector.h"
#include "sim/world/camera/scene.h"
#include "tests/lumen/faces/ac_det_oracle.h"
#include "tests/lumen/faces/accelerator_peer.h"
#include "tests/lumen/infrared_stream.h"

namespace lumen_tests {
namespace {

class FaceStream : public InfraredStream {
protected:
    static constexpr size_t kHostBuffers = 4;
    static constexpr uint32_t kFaceNetwork = 2;

    void Serve() override {
        InfraredStream::Serve();
        if (peer)
            peer->Poll();
    }
    // The cameras of `cameras` started and the accelerator's end on the host's rings.
    void StartWithAccelerator(uint32_t cameras) {
        toCamera = host->Allocate(AcceleratorPeer::kRingBytes, 0x1000);
        fromCamera = host->Allocate(AcceleratorPeer::kRingBytes, 0x1000);
        peer = std::make_unique<AcceleratorPeer>(bus(), controller, toCamera, fromCamera);
        answerWithin = sim::Seconds(3);
        ASSERT_EQ(Ask(CISP_CMD_START, 12, std::nullopt, {{8, StartWord(cameras)}}), 0);
        sharedBefore = host->outstandingAllocations();
        ASSERT_EQ(Ask(CISP_CMD_IPC_ENDPOINT_SET, 36, std::nullopt, Rings()), 0);
    }
    std::vector<std::pair<uint32_t, uint32_t>> Rings() const {
        return {{12, static_cast<uint32_t>(toCamera)},
                {16, AcceleratorPeer::kRingBytes},
                {20, static_cast<uint32_t>(fromCamera)},
                {24, AcceleratorPeer::kRingBytes}};
    }
    // The faces of each infrared frame whose face section was written, by frame number.
    std::map<uint32_t, uint32_t> InfraredFaces() {
        std::map<uint32_t, uint32_t> faces;
        for (const auto& f : infraredFrames->frames()) {
            const auto* s = HostSectionGet<sCIspMetaDataSharedFDDCN>(
                std::span<const uint8_t>(f.metadata.data(), f.metadata.size()));
            if (s && (s->head.header & kFDSectionWritten))
                faces[f.frameNumber] = s->faceCount;
        }
        return faces;
    }
    uint32_t LastInfraredFrame() {
        return infraredFrames->frames().empty() ? 0 : infraredFrames->frames().back().frameNumber;
    }
    // Channel 3 set up, its face detection enabled with the face network, and streaming; with
    // `faceSection` its metadata blocks hold the face section.
    void StartWithFaceNetwork(bool faceSection = false) {
        StartWithAccelerator(1u << kInfrared);
        if (faceSection) {
            // The blocks are bound first: a section they cannot hold is refused.
            ASSERT_EQ(Ask(CISP_CMD_CH_BUFFER_POOL_CONFIG_SET, 156, kInfrared,
                          {{12, static_cast<uint32_t>(eCIspPoolKind::Meta)},
                           {16, kMetaBytes},
                           {0x90, 64},
                           {0x94, 1}}),
                      0);
            ASSERT_EQ(Ask(CISP_CMD_CH_META_DATA_ENABLE, 20, kInfrared,
                          {{12, static_cast<uint32_t>(eCISPMetaDataField::Faces) | 1u << 16}}),
                      0);
        }
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, kInfrared, {{12, kInfraredConfig}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_OUTPUT_CONFIG_SET, 56, kInfrared,
                      sim::host::Nv12OutputWords(kWidth, kHeight)),
                  0);
        ASSERT_EQ(Ask(CISP_CMD_CH_FACE_DETECTION_ENABLE, 13, kInfrared, {{12, kFaceNetwork}}), 0);
        infraredFrames->GiveStreamBuffers(kWidth, kHeight, kMetaBytes, kHostBuffers);
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, kInfrared), 0);
    }

    static constexpr uint32_t kSceneDetector = 9, kSaliency = 13, kCorrelation = 11;
    static constexpr uint32_t kNeuralDetector = 1;
    static constexpr uint32_t kInputWidth = 608, kInputHeight = 448;
    // The frame's width fills the detector's input, its height the top of it.
    static constexpr double kInputScale = double{kWidth} / kInputWidth;
    // The wide camera streaming its preview with the neural detector on and the auxiliary
    // scaler's pyramid at four levels with its chroma (the scene analysis reads the chroma of
    // levels 1 to 3). The detector reads the 608 x 448 ARGB picture and writes its 42 outputs;
    // the saliency network writes one map.
    // With `faceBlocks`, the host gives the channel's face-detection pool that many blocks, and
    // keeps the blocks it gets back.
    void StartSceneDetector(size_t faceBlocks = 0) {
        StartWithAccelerator(0b1);
        using Model = sim::neural::ProgramServerModel;
        constexpr uint32_t kPicture = kInputWidth * kInputHeight * 4;
        for (auto [program, version, output] : {std::tuple{kSceneDetector, 0x01080700u, 2155264u},
                                                std::tuple{kSaliency, 0x01040000u, 7168u}})
            peer->model.DescribeProgram(program, {version,
                                                  {{Model::kInput, kPicture},
                                                   {Model::kOutput, output},
                                                   {Model::kIntermediate, 16384}}});
        ASSERT_EQ(Ask(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, 0, {{12, kConfig}}), 0);
        ASSERT_EQ(ConfigureOutput(), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_FACE_DETECTION_ENABLE, 13, 0, {{12, kNeuralDetector}}), 0);
        ASSERT_EQ(Ask(CISP_CMD_CH_AUXSCL_PYR_CONFIG_SET, 16, 0, {{12, 1 | 1u << 8 | 4u << 16}}), 0);
        GiveBuffers(4);
        if (faceBlocks)
            GiveFaceBlocks(faceBlocks);
        ASSERT_EQ(Ask(CISP_CMD_CH_START, 12, 0), 0);
    }
    // Blocks of the wide camera's face-detection pool, of the pool and size that the channel's
    // information gives the host.
    void GiveFaceBlocks(size_t count) {
        const sim::host::LumenCommands::Answer info =
            AskFor(CISP_CMD_CH_INFO_GET, sizeof(sCIspCmdChInfo), 0);
        ASSERT_EQ(info.status, 0);
        const uint32_t pool = info.Word(offsetof(sCIspCmdChInfo, faceDetectionPoolId));
        const uint32_t size = info.Word(offsetof(sCIspCmdChInfo, faceDetectionSize));
        ASSERT_EQ(PoolChannelOf(pool), 0u);
        ASSERT_EQ(PoolKindOf(pool), eCIspPoolKind::FaceDetection);
        ASSERT_EQ(size, kAcMetaBlockBytes);
        frames->SetKeepMetadata(true);
        frames->Give(static_cast<uint32_t>(eCIspPoolKind::FaceDetection), {{size}, {0}}, count);
    }
    // The blocks of the scene analysis that came back, by their frame number.
    std::map<uint32_t, AcMetaBlock> FaceBlocks() {
        std::map<uint32_t, AcMetaBlock> blocks;
        for (const auto& f : frames->frames()) {
            if (!f.hasFaceDetection)
                continue;
            EXPECT_EQ(f.faceDetectionPayload, kAcMetaBlockBytes);
            EXPECT_GE(f.faceDetection.size(), sizeof(AcMetaBlock));
            if (f.faceDetection.size() < sizeof(AcMetaBlock))
                continue;
            AcMetaBlock b;
            std::memcpy(&b, f.faceDetection.data(), sizeof b);
            EXPECT_TRUE(blocks.emplace(b.frameNumber, b).second)
                << "frame " << b.frameNumber << " came back twice";
        }
        return blocks;
    }
    // `wanted` more frames of the wide camera while the accelerator answers.
    bool SceneFramesFor(size_t wanted) {
        const uint64_t before = frames->received();
        return RunUntil(
            [&] {
                Serve();
                return frames->received() >= before + wanted;
            },
            sim::Seconds(8));
    }
    // Where the detector's outputs lie, as the scene analysis reads them.
    static sim::neural::SceneDetectorLayout SceneLayout() {
        const AcDetNodeConfig& c = kAcDetFaceNodeConfigDefaultRawData;
        AcNetOutputDesc outputs[kAcDetOutputs];
        AcDetOutputLayout(c, outputs);
        sim::neural::SceneDetectorLayout layout{};
        for (uint32_t t = 0; t < kAcDetOutputs; t++)
            layout.tensors[t] = {kAcDetOutputSymbols[t].offset, outputs[t].width, outputs[t].height,
                                 outputs[t].channels};
        layout.gateLevels = c.gateLevels[0];
        layout.anchorW = c.anchorWidth[0][0];
        layout.anchorH = c.anchorHeight[0][0];
        return layout;
    }

    std::unique_ptr<AcceleratorPeer> peer;
    uint64_t toCamera = 0, fromCamera = 0;
    // The host's shared blocks before the endpoint was set.
    size_t sharedBefore = 0;
};

TEST_P(FaceStream, TheInfraredFramesReachTheFaceNetworkOnlyDuringAnIdentification) {
    StartWithFaceNetwork();
    ASSERT_TRUE(InfraredStreamsFor(6));
    EXPECT_GT(peer->model.counts().loads, 0u) << "the networks are set up";
    EXPECT_EQ(peer->model.counts().calls, 0u) << "a picture stream is not the detector's";

    ASSERT_EQ(Ask(CISP_CMD_CH_ZID_START, 28, kInfrared, {{12, 0}}), 0);
    ASSERT_TRUE(InfraredStreamsFor(6));
    const uint32_t during = peer->model.counts().calls;
    EXPECT_GE(during, 3u) << "the identification's frames go to the face network";

    ASSERT_EQ(Ask(CISP_CMD_CH_ZID_STOP, 12, kInfrared), 0);
    // A frame already on its way may still go; the ones after the stop do not.
    ASSERT_TRUE(InfraredStreamsFor(2));
    const uint32_t after = peer->model.counts().calls;
    ASSERT_TRUE(InfraredStreamsFor(6));
    EXPECT_EQ(peer->model.counts().calls, after);
    Stop();
}

// With the face section asked for and the fixed face switched on, the identification's frames
// come back to the host with that face, processed, in the frame's own metadata.
TEST_P(FaceStream, TheIdentificationsFacesComeBackInTheFramesMetadata) {
    StartWithFaceNetwork(true);
    ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, kInfrared, {{12, 0x1807}, {16, 0x30308080}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_ZID_START, 28, kInfrared, {{12, 0}}), 0);
    ASSERT_TRUE(InfraredStreamsFor(8));
    ASSERT_EQ(Ask(CISP_CMD_CH_ZID_STOP, 12, kInfrared), 0);
    size_t withSection = 0, withFace = 0;
    for (const auto& f : infraredFrames->frames()) {
        const auto* s = HostSectionGet<sCIspMetaDataSharedFDDCN>(
            std::span<const uint8_t>(f.metadata.data(), f.metadata.size()));
        if (!s)
            continue;
        withSection++;
        if (!(s->head.header & kFDSectionWritten) || s->faceCount == 0)
            continue;
        withFace++;
        EXPECT_EQ(s->mode & kFDModeProcessed, kFDModeProcessed);
        EXPECT_EQ(s->faceCount, 1u);
        EXPECT_NE(s->faces[0].flags & kFDFaceValid, 0u);
        EXPECT_EQ((std::vector<float>{s->faces[0].x, s->faces[0].y, s->faces[0].w, s->faces[0].h,
                                      s->faces[0].score}),
                  (std::vector<float>{207, 246, 552, 656, 0.995f}));
    }
    EXPECT_GT(withSection, 0u) << "the frames hold the face section";
    EXPECT_GE(withFace, 3u) << "the identification's frames carry the face";
    Stop();
}

// An accelerator that stops answering in the middle of an identification: the channel streams
// on and its frames carry no face while it stalls; the calls it never answers give their
// contexts back, so once it answers again the faces come back, the channel stops with no
// context outstanding and unsetting the endpoint frees every shared block.
TEST_P(FaceStream, AnAcceleratorThatStallsMidStreamLeavesThoseFramesWithoutFaces) {
    StartWithFaceNetwork(true);
    ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, kInfrared, {{12, 0x1807}, {16, 0x30308080}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_ZID_START, 28, kInfrared, {{12, 0}}), 0);
    ASSERT_TRUE(InfraredStreamsFor(4));
    const uint32_t stalledAfter = LastInfraredFrame();
    peer->model.Stall(true);
    // More frames than the filter has contexts, over more than a call's expiry.
    ASSERT_TRUE(InfraredStreamsFor(12)) << "the channel streams on";
    const uint32_t stalledUntil = LastInfraredFrame();
    EXPECT_GT(peer->model.counts().stalled, 0u) << "the frames' calls met the stall";
    peer->model.Stall(false);
    ASSERT_TRUE(InfraredStreamsFor(8));
    ASSERT_EQ(Ask(CISP_CMD_CH_ZID_STOP, 12, kInfrared), 0);
    ASSERT_TRUE(InfraredStreamsFor(3));

    size_t before = 0, during = 0, after = 0;
    for (const auto& [frame, faces] : InfraredFaces()) {
        // A frame on its way when the stall began may still have been answered.
        if (frame > stalledAfter + 2 && frame <= stalledUntil)
            during += faces != 0;
        else if (frame <= stalledAfter)
            before += faces != 0;
        else if (frame > stalledUntil)
            after += faces != 0;
    }
    EXPECT_GE(before, 1u) << "the faces came before the stall";
    EXPECT_EQ(during, 0u) << "no face while the accelerator stalls";
    EXPECT_GE(after, 3u) << "the faces come back: the stalled calls gave their contexts back";

    infraredFrames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, kInfrared), 0);
    EXPECT_EQ(host->TerminalText().find("FD Outstanding Ctx"), std::string::npos);
    ASSERT_EQ(Ask(CISP_CMD_IPC_ENDPOINT_UNSET, 36, std::nullopt, Rings()), 0);
    EXPECT_EQ(host->outstandingAllocations(), sharedBefore) << "every shared block back";
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(1u << kInfrared)}}), 0);
}

// The host unsets the accelerator's endpoint in the middle of an identification and sets it
// again: while it is down the channel streams on, no call goes out, no frame comes back with a
// face (its blocks go out scribbled, as reused memory would be) and every block announced to
// the accelerator is withdrawn; once it is set the face network sets itself up again, the faces
// come back, and the host's shared blocks return to the count they had before.
TEST_P(FaceStream, TheFacesComeBackAfterTheEndpointIsUnsetAndSetAgainMidStream) {
    infraredFrames->SetScribbleMetadata(true);
    StartWithFaceNetwork(true);
    ASSERT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, kInfrared, {{12, 0x1807}, {16, 0x30308080}}), 0);
    ASSERT_EQ(Ask(CISP_CMD_CH_ZID_START, 28, kInfrared, {{12, 0}}), 0);
    ASSERT_TRUE(InfraredStreamsFor(4));
    const size_t sharedWhileSet = host->outstandingAllocations();
    const sim::neural::ProgramServerModel::Counts& counts = peer->model.counts();

    ASSERT_EQ(Ask(CISP_CMD_IPC_ENDPOINT_UNSET, 36, std::nullopt, Rings()), 0);
    const uint32_t downFrom = LastInfraredFrame();
    EXPECT_EQ(counts.unmaps, counts.remaps) << "every announced block withdrawn";
    EXPECT_LE(host->outstandingAllocations() + 16, sharedWhileSet)
        << "the program blocks among them freed";
    const uint32_t callsWhileDown = counts.calls;
    EXPECT_TRUE(InfraredStreamsFor(6)) << "the channel streams on without the accelerator";
    const uint32_t downUntil = LastInfraredFrame();
    EXPECT_EQ(counts.calls, callsWhileDown) << "no call while the endpoint is down";
    // A frame processed before the unset may still have been on its way back.
    size_t down = 0, withFaceWhileDown = 0;
    for (const auto& f : infraredFrames->frames())
        down += f.frameNumber > downFrom + 2 && f.frameNumber <= downUntil;
    for (const auto& [frame, faces] : InfraredFaces())
        withFaceWhileDown += frame > downFrom + 2 && frame <= downUntil && faces != 0;
    EXPECT_GE(down, 2u) << "frames came back while the endpoint was down";
    EXPECT_EQ(withFaceWhileDown, 0u) << "no face while the endpoint is down";

    const uint32_t loads = counts.loads;
    ASSERT_EQ(Ask(CISP_CMD_IPC_ENDPOINT_SET, 36, std::nullopt, Rings()), 0);
    ASSERT_TRUE(InfraredStreamsFor(8));
    EXPECT_GT(counts.loads, loads) << "the face network loaded its program again";
    EXPECT_EQ(host->outstandingAllocations(), sharedWhileSet)
        << "the same shared blocks as before the endpoint went";
    size_t after = 0;
    for (const auto& [frame, faces] : InfraredFaces())
        after += frame > downUntil && faces == 1;
    EXPECT_GE(after, 3u) << "the faces come back once the endpoint is set again";

    ASSERT_EQ(Ask(CISP_CMD_CH_ZID_STOP, 12, kInfrared), 0);
    infraredFrames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, kInfrared), 0);
    ASSERT_EQ(Ask(CISP_CMD_IPC_ENDPOINT_UNSET, 36, std::nullopt, Rings()), 0);
    EXPECT_EQ(host->outstandingAllocations(), sharedBefore) << "every shared block back";
    ASSERT_EQ(Ask(CISP_CMD_STOP, 12, std::nullopt, {{8, StartWord(1u << kInfrared)}}), 0);
}

// The wide camera's preview, processed in one step, makes the face pyramid while the neural
// detector is on, and the scene analysis takes each such frame at its size and runs its detector.
TEST_P(FaceStream, TheWideCamerasPreviewReachesTheSceneDetector) {
    StartSceneDetector();
    ASSERT_TRUE(SceneFramesFor(20));
    // Of the frames it takes (on the emulated core it keeps up with about half), the detector
    // runs on every fifth and the saliency network on every second.
    const uint32_t detector = peer->model.callsOf(kSceneDetector);
    EXPECT_GE(detector, 2u);
    EXPECT_GE(peer->model.callsOf(kSaliency), 2 * detector);
    EXPECT_EQ(host->TerminalText().find("invalid inputs"), std::string::npos);
    frames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
}

// A face planted in the wide camera's scene reaches the accelerator's scene detector through
// the streamed frame's pyramid: the flow writes the pyramid's levels, the computer-vision pipe
// scales level 0 into the detector's 608 x 448 input, and the detector the accelerator runs on
// that input finds the face where it is in the frame, within half of one of its cells.
TEST_P(FaceStream, AFacePlantedInTheWideCamerasSceneReachesTheSceneDetector) {
    const sim::world::Scene::Face face{0.42, 0.45, 0.05, 0.09, 0.95};
    camera->scene().pattern = sim::world::Scene::Flat(0.18);
    camera->scene().mover = sim::world::Scene::Planted(face);
    camera->scene().lux = 40000;
    StartSceneDetector();
    std::vector<sim::neural::SceneDetection> detections;
    const sim::neural::SceneDetectorLayout layout = SceneLayout();
    peer->model.Computes(kSceneDetector, [&](const auto& inputs, const auto& outputs) {
        ASSERT_EQ(inputs.size(), 1u);
        ASSERT_EQ(outputs.size(), 1u);
        ASSERT_GE(inputs[0].size(), size_t{kInputWidth} * kInputHeight * 4);
        detections.push_back(sim::neural::RunSyntheticSceneDetector(
            inputs[0].data(), kInputWidth, kInputHeight, kInputWidth * 4, layout, outputs[0]));
    });
    ASSERT_TRUE(SceneFramesFor(40));
    frames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);
    // The stream's first frame, which the detector takes, is still dark; every later one
    // shows the face.
    ASSERT_GE(detections.size(), 3u);
    const double cell = sim::neural::kSceneCell;
    for (size_t i = 1; i < detections.size(); i++) {
        const sim::neural::SceneDetection& d = detections[i];
        ASSERT_TRUE(d.found) << "the detector sees the planted face";
        EXPECT_NEAR(d.peakX * kInputScale, face.u * kWidth, cell / 2 * kInputScale);
        EXPECT_NEAR(d.peakY * kInputScale, face.v * kHeight, cell / 2 * kInputScale);
    }
}

// The host gives the wide camera's face-detection pool its blocks, and each frame that the scene
// analysis takes comes back in one with the face planted in the scene: on the detector's frames
// the face lies within a pixel of the double-precision decoding of what the detector wrote,
// scaled from its input to the frame; between them the tracker follows it under the same id.
// The detector runs on every fifth frame taken and the saliency network on every second.
TEST_P(FaceStream, TheSceneAnalysisBlocksComeBackToTheHostWithThePlantedFace) {
    const sim::world::Scene::Face face{0.42, 0.45, 0.05, 0.09, 0.95};
    camera->scene().pattern = sim::world::Scene::Flat(0.18);
    camera->scene().mover = sim::world::Scene::Planted(face);
    camera->scene().lux = 40000;
    StartSceneDetector(4);
    // The calls by the frame they are made for: the low half of the call's cookie.
    std::map<uint32_t, sim::neural::SceneDetection> detections;
    std::map<uint32_t, size_t> saliency;
    const auto frameOfCall = [this] { return peer->model.lastCookie() & 0xFFFF; };
    const sim::neural::SceneDetectorLayout layout = SceneLayout();
    peer->model.Computes(kSceneDetector, [&](const auto& inputs, const auto& outputs) {
        ASSERT_EQ(inputs.size(), 1u);
        ASSERT_EQ(outputs.size(), 1u);
        ASSERT_GE(inputs[0].size(), size_t{kInputWidth} * kInputHeight * 4);
        detections[frameOfCall()] = sim::neural::RunSyntheticSceneDetector(
            inputs[0].data(), kInputWidth, kInputHeight, kInputWidth * 4, layout, outputs[0]);
    });
    peer->model.Computes(kSaliency, [&](const auto&, const auto&) { saliency[frameOfCall()]++; });
    peer->model.Computes(kCorrelation, [&](const auto& inputs, const auto& outputs) {
        ASSERT_EQ(inputs.size(), 2u);
        ASSERT_EQ(outputs.size(), 1u);
        sim::neural::RunSyntheticCorrelation(inputs[1], outputs[0]);
    });
    ASSERT_TRUE(SceneFramesFor(40));
    frames->SetRecycling(false);
    ASSERT_EQ(Ask(CISP_CMD_CH_STOP, 12, 0), 0);

    const std::map<uint32_t, AcMetaBlock> blocks = FaceBlocks();
    ASSERT_GE(blocks.size(), 11u) << "two detections and the frames between";
    const AcDetNodeConfig& c = kAcDetFaceNodeConfigDefaultRawData;
    uint32_t id = 0;
    size_t taken = 0, detected = 0, tracked = 0;
    std::vector<size_t> detectorAt, saliencyAt;
    for (const auto& [frame, b] : blocks) {
        SCOPED_TRACE(frame);
        EXPECT_EQ(b.version, kAcMetaVersion);
        const size_t at = taken++;
        if (saliency.count(frame))
            saliencyAt.push_back(at);
        const auto d = detections.find(frame);
        if (d != detections.end())
            detectorAt.push_back(at);
        // The stream's first frame is still dark, and until a detection finds the face no
        // frame has one.
        if (d != detections.end() && !d->second.found) {
            EXPECT_EQ(frame, detections.begin()->first) << "only the first frame is dark";
            EXPECT_EQ(b.faceCount, 0u);
            continue;
        }
        if (d == detections.end() && id == 0) {
            EXPECT_EQ(b.faceCount, 0u);
            continue;
        }
        ASSERT_EQ(b.faceCount, 1u);
        const AcMetaRect& box = b.faces[0].box;
        if (d == detections.end()) {
            tracked++;
            EXPECT_NEAR(box.x + box.w / 2.0, face.u * kWidth,
                        sim::neural::kSceneCell / 2 * kInputScale);
            EXPECT_NEAR(box.y + box.h / 2.0, face.v * kHeight,
                        sim::neural::kSceneCell / 2 * kInputScale);
            EXPECT_EQ(b.faces[0].id, id) << "the face keeps its id";
            continue;
        }
        detected++;
        EXPECT_FLOAT_EQ(b.scale, 3.1578948f);
        // Anchor 0 at the detector's cell with its offsets; a face box becomes a square of its
        // mean side about its centre.
        const ac_det_oracle::Oracle o = ac_det_oracle::Decode(
            c, 0, d->second.cellX, d->second.cellY, sim::neural::kSceneFaceLogit, d->second.box);
        const double side = ((o.x1 - o.x0) + (o.y1 - o.y0)) / 2;
        const double cx = (o.x0 + o.x1) / 2, cy = (o.y0 + o.y1) / 2;
        const AcMetaRect& input = b.facesInput[0].box;
        EXPECT_NEAR(input.x, cx - side / 2, 1.0);
        EXPECT_NEAR(input.y, cy - side / 2, 1.0);
        EXPECT_NEAR(input.w, side, 1.0);
        EXPECT_NEAR(input.h, side, 1.0);
        EXPECT_NEAR(box.x, (cx - side / 2) * kInputScale, 1.0);
        EXPECT_NEAR(box.y, (cy - side / 2) * kInputScale, 1.0);
        EXPECT_NEAR(box.w, side * kInputScale, 1.0);
        EXPECT_NEAR(box.h, side * kInputScale, 1.0);
        if (id == 0)
            id = b.faces[0].id;
        EXPECT_NE(id, 0u);
        EXPECT_EQ(b.faces[0].id, id) << "the face keeps its id";
    }
    EXPECT_GE(detected, 1u);
    EXPECT_GE(tracked, 4u);
    EXPECT_EQ(detectorAt.size(), detections.size()) << "every detection came back in a block";
    ASSERT_FALSE(detectorAt.empty());
    ASSERT_FALSE(saliencyAt.empty());
    for (size_t i = 1; i < detectorAt.size(); i++)
        EXPECT_EQ(detectorAt[i] - detectorAt[i - 1], 5u);
    for (size_t i = 1; i < saliencyAt.size(); i++)
        EXPECT_EQ(saliencyAt[i] - saliencyAt[i - 1], 2u);
    // To the stream's end.
    EXPECT_GT(detectorAt.back() + 5, taken - 1);
    EXPECT_GT(saliencyAt.back() + 2, taken - 1);
}

SCENARIO_ON_BOTH_CORES(FaceStream);

}  // namespace
}  // namespace lumen_tests
