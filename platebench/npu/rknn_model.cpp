/*
 * Wraps one RKNN runtime context. load reads a model file into memory, creates the context and
 * caches the attributes of the input and output tensors. infer_uint8_nhwc feeds one 8-bit,
 * three-channel picture to input 0 and copies each output back as floats. release runs from load
 * and from the destructor, so one object can be loaded again. Inference time is recorded in a
 * profile bucket named after the model file.
 */
#include "rknn_model.h"

#include "driver/profile.h"

#include <opencv2/imgproc.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

RknnModel::RknnModel() = default;

RknnModel::~RknnModel() { release(); }

// ctx == 0 means there is no context, so release can run any number of times.
void RknnModel::release() {
    if (ctx != 0) {
        rknn_destroy(ctx);
        ctx = 0;
    }
}

void RknnModel::load(const std::string& path) {
    release();
    model_path = path;
    // For a path without '/', rfind gives npos, and npos + 1 wraps to 0, so the whole path is
    // taken.
    profile_bucket = "model:" + path.substr(path.rfind('/') + 1);
    // The runtime takes the size as 32 bits; a longer file would reach it cut short.
    std::vector<uint8_t> blob = read_file_binary(path, UINT32_MAX);

    // read_file_binary stops one byte past its limit. A file longer than UINT32_MAX therefore
    // comes back with UINT32_MAX + 1 bytes and is refused here without calling rknn_init.
    int ret = blob.size() > UINT32_MAX ? RKNN_ERR_MODEL_INVALID
                                       : rknn_init(&ctx, blob.data(), static_cast<uint32_t>(blob.size()), 0, nullptr);
    if (ret != 0) {
        // Cleared so that release, on a later load or on destruction, never passes a failed value
        // to rknn_destroy.
        ctx = 0;
        throw std::runtime_error("rknn_init failed: " + path + ", ret=" + std::to_string(ret));
    }

    std::memset(&io_num, 0, sizeof io_num);
    if (rknn_query(ctx, RKNN_QUERY_IN_OUT_NUM, &io_num, sizeof io_num) != 0)
        throw std::runtime_error("RKNN_QUERY_IN_OUT_NUM failed: " + path);

    input_attrs.resize(io_num.n_input);
    output_attrs_.resize(io_num.n_output);
    // Each attribute record is zeroed and given its index before the query, which uses that index
    // to choose the tensor it describes.
    for (uint32_t i = 0; i < io_num.n_input; ++i) {
        std::memset(&input_attrs[i], 0, sizeof(rknn_tensor_attr));
        input_attrs[i].index = i;
        if (rknn_query(ctx, RKNN_QUERY_INPUT_ATTR, &input_attrs[i], sizeof(rknn_tensor_attr)) != 0)
            throw std::runtime_error("RKNN_QUERY_INPUT_ATTR failed");
    }
    for (uint32_t i = 0; i < io_num.n_output; ++i) {
        std::memset(&output_attrs_[i], 0, sizeof(rknn_tensor_attr));
        output_attrs_[i].index = i;
        if (rknn_query(ctx, RKNN_QUERY_OUTPUT_ATTR, &output_attrs_[i], sizeof(rknn_tensor_attr)) != 0)
            throw std::runtime_error("RKNN_QUERY_OUTPUT_ATTR failed");
    }
    print_info();
}

std::vector<std::vector<float>> RknnModel::infer_uint8_nhwc(const cv::Mat& rgb) {
    ProfileScope timed(profile_bucket);
    if (ctx == 0) throw std::runtime_error("RKNN model not loaded");
    if (rgb.empty() || rgb.type() != CV_8UC3) throw std::runtime_error("input must be CV_8UC3 RGB image");
    // The runtime reads the pixels as one block.
    const cv::Mat pixels = rgb.isContinuous() ? rgb : rgb.clone();

    rknn_input input;
    std::memset(&input, 0, sizeof input);
    input.index = 0;
    input.buf = const_cast<uint8_t*>(pixels.ptr<uint8_t>());
    // The size is in bytes: width times height times 3 for CV_8UC3. For example, 320 x 48 gives
    // 46080.
    input.size = static_cast<uint32_t>(pixels.total() * pixels.elemSize());
    input.pass_through = 0;
    input.type = RKNN_TENSOR_UINT8;
    input.fmt = RKNN_TENSOR_NHWC;
    int ret = rknn_inputs_set(ctx, 1, &input);
    if (ret != 0) throw std::runtime_error("rknn_inputs_set failed: " + model_path + ", ret=" + std::to_string(ret));

    ret = rknn_run(ctx, nullptr);
    if (ret != 0) throw std::runtime_error("rknn_run failed: " + model_path + ", ret=" + std::to_string(ret));

    std::vector<rknn_output> records(io_num.n_output);
    for (uint32_t i = 0; i < io_num.n_output; ++i) {
        std::memset(&records[i], 0, sizeof(rknn_output));
        records[i].index = i;
        // want_float asks the runtime for float data whatever the tensor's own type. The copy
        // below reads the buffers as float.
        records[i].want_float = 1;
    }
    ret = rknn_outputs_get(ctx, io_num.n_output, records.data(), nullptr);
    if (ret != 0) throw std::runtime_error("rknn_outputs_get failed: " + model_path + ", ret=" + std::to_string(ret));

    std::vector<std::vector<float>> result;
    result.reserve(io_num.n_output);
    for (uint32_t i = 0; i < io_num.n_output; ++i) {
        // Never read past what the runtime actually handed back.
        const uint64_t held = records[i].buf ? records[i].size / sizeof(float) : 0;
        const uint64_t n = std::min<uint64_t>(output_elem_count(i), held);
        const auto* src = static_cast<const float*>(records[i].buf);
        result.emplace_back(src, src + n);
    }
    // Called only after the copies, because the buffers belong to the runtime until this call.
    rknn_outputs_release(ctx, io_num.n_output, records.data());
    return result;
}

int RknnModel::input_w() const {
    const rknn_tensor_attr& a = input_attrs.at(0);
    // Takes the last of at least four dimensions as the width. For example, [1,3,48,320] gives
    // 320, and input_h takes 48 from the dimension before it. Fewer than four dimensions give 0.
    return a.n_dims < 4 ? 0 : static_cast<int>(a.dims[a.n_dims - 1]);
}

int RknnModel::input_h() const {
    const rknn_tensor_attr& a = input_attrs.at(0);
    return a.n_dims < 4 ? 0 : static_cast<int>(a.dims[a.n_dims - 2]);
}

uint64_t RknnModel::output_elem_count(uint32_t i) const {
    const rknn_tensor_attr& a = output_attrs_.at(i);
    // Uses the runtime's n_elems when it is set. Otherwise it multiplies the dims, reading at most
    // RKNN_MAX_DIMS of them.
    if (a.n_elems != 0) return a.n_elems;
    uint64_t n = 1;
    for (uint32_t d = 0; d < a.n_dims && d < RKNN_MAX_DIMS; ++d) n *= a.dims[d];
    return n;
}

std::string RknnModel::dims_to_string(const rknn_tensor_attr& attr) {
    std::string s = "[";
    for (uint32_t d = 0; d < attr.n_dims && d < RKNN_MAX_DIMS; ++d) {
        if (d) s += ",";
        s += std::to_string(attr.dims[d]);
    }
    return s + "]";
}

namespace {
std::string attr_name(const rknn_tensor_attr& a) {
    // The fixed-size name field need not end in a NUL, so strnlen stops at its length.
    return std::string(a.name, strnlen(a.name, RKNN_MAX_NAME_LEN));
}
} // namespace

void RknnModel::print_info() const {
    std::string text = "[RKNN] " + model_path + "\n";
    for (size_t i = 0; i < input_attrs.size(); ++i) {
        const auto& a = input_attrs[i];
        text += "  input[" + std::to_string(i) + "] name=" + attr_name(a) + " dims=" + dims_to_string(a) +
                " type=" + std::to_string(static_cast<int>(a.type)) + " fmt=" + std::to_string(static_cast<int>(a.fmt)) + "\n";
    }
    for (size_t i = 0; i < output_attrs_.size(); ++i) {
        const auto& a = output_attrs_[i];
        text += "  output[" + std::to_string(i) + "] name=" + attr_name(a) + " dims=" + dims_to_string(a) +
                " elems=" + std::to_string(a.n_elems) + " type=" + std::to_string(static_cast<int>(a.type)) +
                " fmt=" + std::to_string(static_cast<int>(a.fmt)) + "\n";
    }
    std::cerr << text;
}

std::vector<uint8_t> read_file_binary(const std::string& path, uint64_t max_bytes) {
    // Opening a FIFO waits for a writer that never comes; an endless device is cut by max_bytes.
    struct stat st {};
    // A failed stat is not reported here; the open below reports a missing file.
    if (::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) throw std::runtime_error("failed to open binary: " + path);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("failed to open binary: " + path);
    std::vector<uint8_t> data;
    // The condition lets the read go one byte past max_bytes. That is how a caller tells a file
    // over the limit from one that exactly fills it.
    for (std::istreambuf_iterator<char> it(in), end; it != end && data.size() <= max_bytes; ++it)
        data.push_back(static_cast<uint8_t>(*it));
    return data;
}

cv::Mat bgr_to_rgb_resized(const cv::Mat& bgr, int w, int h) {
    ProfileScope timed("image_prep");
    cv::Mat resized;
    // Resizing comes before the colour swap, so cvtColor works on the smaller picture.
    cv::resize(bgr, resized, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
    cv::Mat rgb;
    cv::cvtColor(resized, rgb, cv::COLOR_BGR2RGB);
    return rgb;
}
