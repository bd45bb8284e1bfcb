/*
 * Hosts one LV2 plug-in through lilv. FindPlugin looks the URI up in a process-wide world. The
 * constructor fills Impl with the URID map, the options and the feature list, instantiates the
 * plug-in, then walks every port: audio ports are sorted into inputs and outputs, control ports
 * are bound to per-port floats, and atom ports get their own buffers. It activates the plug-in
 * last. Process needs a constructed object: each call rewrites the atom buffers' headers,
 * reconnects the two audio inputs and outputs to the caller's buffers and runs one block. Impl
 * owns every buffer the plug-in points into, and the destructor frees the instance before Impl
 * goes away.
 */
#include "tools/bench/peers/Lv2Host.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace tavrel::bench {

namespace {

// One lilv world for the process: loading every bundle takes a while.
LilvWorld* World()
{
    // The lambda runs once, on the first call, and the world is never freed, so plug-ins found
    // through it stay valid for the whole process.
    static LilvWorld* world = [] {
        LilvWorld* w = lilv_world_new();
        lilv_world_load_all(w);
        return w;
    }();
    return world;
}

// Returns null when no loaded bundle declares the URI. The plug-in belongs to the world's
// collection, not to the temporary node freed here.
const LilvPlugin* FindPlugin(const std::string& uri)
{
    LilvNode* node = lilv_new_uri(World(), uri.c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(World()), node);
    lilv_node_free(node);
    return plugin;
}

// Bytes per atom port buffer. Process offers output ports this minus the 8-byte atom header, 8192
// - 8 = 8184 bytes.
constexpr std::size_t kAtomCapacity = 8192;

} // namespace

struct Lv2Plugin::Impl {
    // URID map: a URI's id is its index + 1.
    std::vector<std::string> uris;
    // The handle is this Impl, so Impl must keep one address while the plug-in can map URIs;
    // living behind a unique_ptr keeps it in place.
    LV2_URID_Map map{this, &Impl::Map};

    // Linear search over the known URIs; ids start at 1 because 0 is not a valid URID. Example:
    // the first URI mapped gets 1, a second distinct one gets 2, and the first mapped again
    // returns 1.
    static LV2_URID Map(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto* self = static_cast<Impl*>(handle);
        for (std::size_t i = 0; i < self->uris.size(); ++i)
            if (self->uris[i] == uri)
                return static_cast<LV2_URID>(i + 1);
        self->uris.emplace_back(uri);
        return static_cast<LV2_URID>(self->uris.size());
    }

    // The option entries point at these two fields, so their types must match the sizes and types
    // declared there (int32_t and float).
    int32_t maxBlock = 0;
    float sampleRateValue = 0;
    // optionsFeature.data points into this vector, so it must not grow once the constructor has
    // set that pointer.
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature{LV2_URID__map, &map};
    LV2_Feature optionsFeature{LV2_OPTIONS__options, nullptr};
    // Carries no data; its presence promises the plug-in that no block exceeds the maximum block
    // length.
    LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    // Null-terminated, as lilv_plugin_instantiate expects.
    const LV2_Feature* features[4] = {&mapFeature, &optionsFeature, &boundedFeature, nullptr};

    LilvInstance* instance = nullptr;
    // Sized once before any port is connected and never resized, so the address &controls[i]
    // handed to the plug-in stays valid.
    std::vector<float> controls; // one slot per port, also for non-control ports
    std::vector<uint32_t> audioIn, audioOut;
    struct AtomPort {
        uint32_t index;
        bool input;
        // Held as uint64_t so that the sequence header and its events start 8-byte aligned, as
        // atoms need.
        std::vector<uint64_t> buffer; // 8-byte aligned
    };
    std::vector<AtomPort> atoms;
    // Mapped once in the constructor so that Process does no mapping.
    LV2_URID sequenceType = 0;
    LV2_URID chunkType = 0;
};

bool Lv2Plugin::Installed(const std::string& uri) { return FindPlugin(uri) != nullptr; }

Lv2Plugin::Lv2Plugin(const std::string& uri, double sampleRate, int maxBlock,
                     const std::vector<std::pair<std::string, float>>& controls)
    : impl(std::make_unique<Impl>())
{
    Impl& d = *impl;
    const LilvPlugin* plugin = FindPlugin(uri);
    if (plugin == nullptr)
        throw std::runtime_error("LV2 plug-in not installed: " + uri);

    d.maxBlock = maxBlock;
    d.sampleRateValue = static_cast<float>(sampleRate);
    // Mapped before the options are built, so the option entries can name their value types.
    const LV2_URID intType = Impl::Map(&d, LV2_ATOM__Int);
    const LV2_URID floatType = Impl::Map(&d, LV2_ATOM__Float);
    // Both the maximum and the nominal block length report the same maxBlock value.
    for (const char* key : {LV2_BUF_SIZE__maxBlockLength, LV2_BUF_SIZE__nominalBlockLength})
        d.options.push_back({LV2_OPTIONS_INSTANCE, 0, Impl::Map(&d, key), sizeof(int32_t), intType, &d.maxBlock});
    d.options.push_back({LV2_OPTIONS_INSTANCE, 0, Impl::Map(&d, "http://lv2plug.in/ns/lv2core#sampleRate"),
                         sizeof(float), floatType, &d.sampleRateValue});
    d.options.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
    // Taken only after the last push_back, because an earlier reallocation would leave the pointer
    // dangling.
    d.optionsFeature.data = d.options.data();
    d.sequenceType = Impl::Map(&d, LV2_ATOM__Sequence);
    d.chunkType = Impl::Map(&d, LV2_ATOM__Chunk);

    // Features are passed here, so URIs the plug-in maps while instantiating land in the same
    // table as those mapped above.
    d.instance = lilv_plugin_instantiate(plugin, sampleRate, d.features);
    if (d.instance == nullptr)
        throw std::runtime_error("LV2 plug-in failed to instantiate: " + uri);

    LilvWorld* world = World();
    LilvNode* audioClass = lilv_new_uri(world, LILV_URI_AUDIO_PORT);
    LilvNode* controlClass = lilv_new_uri(world, LILV_URI_CONTROL_PORT);
    LilvNode* atomClass = lilv_new_uri(world, LV2_ATOM__AtomPort);
    LilvNode* inputClass = lilv_new_uri(world, LILV_URI_INPUT_PORT);

    const uint32_t count = lilv_plugin_get_num_ports(plugin);
    d.controls.assign(count, 0.0f);
    for (uint32_t i = 0; i < count; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        const bool input = lilv_port_is_a(plugin, port, inputClass);
        if (lilv_port_is_a(plugin, port, audioClass)) {
            (input ? d.audioIn : d.audioOut).push_back(i);
        } else if (lilv_port_is_a(plugin, port, controlClass)) {
            LilvNode* def = nullptr;
            // Only the default is requested. A port without one leaves its slot at 0.
            lilv_port_get_range(plugin, port, &def, nullptr, nullptr);
            if (def != nullptr) {
                d.controls[i] = lilv_node_as_float(def);
                lilv_node_free(def);
            }
            const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
            // Each matching pair overrides the default, so with duplicate symbols the last pair
            // wins. A pair whose symbol matches no port changes nothing.
            for (const auto& [name, value] : controls)
                if (name == symbol)
                    d.controls[i] = value;
            lilv_instance_connect_port(d.instance, i, &d.controls[i]);
        } else if (lilv_port_is_a(plugin, port, atomClass)) {
            d.atoms.push_back({i, input, std::vector<uint64_t>(kAtomCapacity / sizeof(uint64_t))});
        } else {
            lilv_instance_connect_port(d.instance, i, nullptr); // optional ports we do not use
        }
    }
    // Atom buffers are connected only after the loop, once atoms no longer grows.
    for (auto& atom : d.atoms)
        lilv_instance_connect_port(d.instance, atom.index, atom.buffer.data());
    lilv_node_free(audioClass);
    lilv_node_free(controlClass);
    lilv_node_free(atomClass);
    lilv_node_free(inputClass);

    // Process indexes audioIn and audioOut at 0 and 1, so exactly two of each are required.
    if (d.audioIn.size() != 2 || d.audioOut.size() != 2)
        throw std::runtime_error("LV2 plug-in is not stereo: " + uri);
    // Activation comes after every port has been connected.
    lilv_instance_activate(d.instance);
}

Lv2Plugin::~Lv2Plugin()
{
    if (impl->instance != nullptr) {
        // Deactivation comes before free, matching activate in the constructor.
        lilv_instance_deactivate(impl->instance);
        lilv_instance_free(impl->instance);
    }
}

void Lv2Plugin::Process(const float* const* in, float* const* out, int frames)
{
    Impl& d = *impl;
    for (auto& atom : d.atoms) {
        // The plug-in may have written into the buffer during the last run, so its header is reset
        // before every block.
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(atom.buffer.data());
        if (atom.input) {
            // A size that covers only the body header means an input sequence with no events.
            sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
            sequence->atom.type = d.sequenceType;
            sequence->body.unit = 0;
            sequence->body.pad = 0;
        } else {
            // Output ports get an empty Chunk whose size is the free room, 8192 - 8 = 8184 bytes,
            // for the plug-in to write into.
            sequence->atom.size = kAtomCapacity - sizeof(LV2_Atom);
            sequence->atom.type = d.chunkType;
        }
    }
    for (int ch = 0; ch < 2; ++ch) {
        // lilv takes non-const buffers; the plug-in only reads its inputs.
        lilv_instance_connect_port(d.instance, d.audioIn[ch], const_cast<float*>(in[ch]));
        lilv_instance_connect_port(d.instance, d.audioOut[ch], out[ch]);
    }
    // frames must not exceed the maxBlock given at construction, which the options and the
    // bounded-length feature promised the plug-in.
    lilv_instance_run(d.instance, static_cast<uint32_t>(frames));
}

} // namespace tavrel::bench
