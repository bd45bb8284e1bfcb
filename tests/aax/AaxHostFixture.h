#pragma once

// A recording AAX host that registers the module, creates one plug-in through
// the effect-parameters callback and keeps what the plug-in sends to the host
// (set-value requests) and to its page (scripts).

#include "aax/AaxModule.h"
#include "aax/IPlugAAX.h"
#include "platform/aax/RecordingAaxHost.h"
#include "support/RecordingWebView.h"
#include "support/ScopedConfigHome.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tavrel::aax::test {

inline constexpr AAX_CTypeID kChunkId = 0x6F446A36; // 'oDj6'

// A chunk record as a host allocates it: header plus exactly `dataBytes` of
// data, so that ASan sees any read or write past it.
struct HostRecord {
    explicit HostRecord(std::size_t dataBytes, AAX_CTypeID chunkId = kChunkId) : bytes(kAAX_ChunkHeaderSize + dataBytes)
    {
        // Header fields the host owns; the plug-in must leave them as they are.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<unsigned char>(0xA0 + i % 7);
        SetHeader(offsetof(AAX_SPlugInChunk, fChunkID), chunkId);
    }
    template <class T>
    void SetHeader(std::size_t offset, T value)
    {
        std::memcpy(bytes.data() + offset, &value, sizeof value);
    }
    std::int32_t SizeField() const
    {
        std::int32_t size;
        std::memcpy(&size, bytes.data(), sizeof size);
        return size;
    }
    void SetSizeField(std::int32_t size) { SetHeader(0, size); }
    std::vector<unsigned char> Data() const { return {bytes.begin() + kAAX_ChunkHeaderSize, bytes.end()}; }
    void SetData(const std::string& data)
    {
        bytes.resize(kAAX_ChunkHeaderSize + data.size());
        std::memcpy(bytes.data() + kAAX_ChunkHeaderSize, data.data(), data.size());
        SetSizeField(static_cast<std::int32_t>(data.size()));
    }
    AAX_SPlugInChunk* Get() { return reinterpret_cast<AAX_SPlugInChunk*>(bytes.data()); }
    std::size_t Size() const { return bytes.size(); }
    std::vector<unsigned char> bytes;
};

class AaxHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        RecordingCollection collection;
        ASSERT_EQ(GetEffectDescriptions(&collection), AAX_SUCCESS);
        const RecordingEffectDescriptor& descriptor = *collection.effects.at(0).second;
        createParameters = descriptor.procs.at(AAX_EProcPtrID::Create_EffectParameters);
        createGUI = descriptor.procs.at(AAX_EProcPtrID::Create_EffectGUI);

        effect.reset(static_cast<AAX_IEffectParameters*>(createParameters()));
        ASSERT_EQ(effect->Initialize(&automation), AAX_SUCCESS);
        plugin = &dynamic_cast<IPlugAAX&>(*effect).Plugin();
        // The idle hook would talk to the page from its own thread; the tests
        // record only what the host's calls send.
        plugin->StopIdleTimer();
        plugin->AttachWebView(&page);
    }
    void TearDown() override
    {
        if (plugin)
            plugin->AttachWebView(nullptr);
    }

    // A record filled by the plug-in the way a host saves: size first, then copy.
    HostRecord SavedRecord()
    {
        std::uint32_t size = 0;
        EXPECT_EQ(effect->ReportChunkSize(kChunkId, &size), AAX_SUCCESS);
        HostRecord record(size);
        EXPECT_EQ(effect->CopyStateToChunk(kChunkId, record.Get()), AAX_SUCCESS);
        return record;
    }

    std::int32_t Changes() const
    {
        std::int32_t changes = -1;
        EXPECT_EQ(effect->GetNumberOfChanges(&changes), AAX_SUCCESS);
        return changes;
    }

    // Normalised values posted to the page, in order.
    std::vector<std::pair<int, double>> PageValues() const
    {
        std::vector<std::pair<int, double>> values;
        for (const std::string& script : page.scripts) {
            int index = -1;
            double value = 0.0;
            if (std::sscanf(script.c_str(), "SPVFD(%d, %lf)", &index, &value) == 2)
                values.emplace_back(index, value);
        }
        return values;
    }

    framework::IParam& Param(int index) { return *plugin->GetParam(index); }

    ScopedConfigHome configHome;
    RecordingAutomationDelegate automation;
    tavrel::test::RecordingWebView page;
    AAX_CreateObjectProc createParameters = nullptr;
    AAX_CreateObjectProc createGUI = nullptr;
    std::unique_ptr<AAX_IEffectParameters> effect;
    framework::PluginBase* plugin = nullptr;
};

} // namespace tavrel::aax::test
