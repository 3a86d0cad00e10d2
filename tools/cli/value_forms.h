// The JSON forms of single values in the tool's record forms. Every form
// survives a round trip to the byte: texts that are not UTF-8 are written as
// hex, float fields as the decimal that reads back to the same float,
// non-finite numbers as "NaN", "Infinity" and "-Infinity". Readers name the
// member they read (at) in their JsonFormError.
#ifndef CORVANE_CLI_VALUE_FORMS_H
#define CORVANE_CLI_VALUE_FORMS_H

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace corvane::cli {

using Json = nlohmann::ordered_json;

// A JSON form that does not describe a record; what() names the member.
struct JsonFormError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

Json textToJson(const std::string& bytes);
Json floatToJson(float value);
Json doubleToJson(double value);

// Reads a number of the forms floatToJson and doubleToJson write. A finite
// number that becomes infinite in the field, or a non-zero one that becomes
// zero, is refused.
float floatFromJson(const Json& value, const std::string& at);
double doubleFromJson(const Json& value, const std::string& at);

// True when value is an integer within the range of Integer.
template <class Integer>
bool fitsIn(const Json& value)
{
    if (!value.is_number_integer()) return false;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<Integer>::max());
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= kMax;
    const std::int64_t v = value.get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v) <= kMax;
    return std::is_signed<Integer>::value && v >= static_cast<std::int64_t>(std::numeric_limits<Integer>::min());
}

// Lower-case hex digits of a run of bytes, two per byte, and the bytes of
// such a text.
std::string bytesToHex(const std::uint8_t* bytes, std::size_t n);
std::vector<std::uint8_t> bytesFromHex(const Json& value, const std::string& at);

// A small matrix of doubles held row by row, shown as an array of rows.
Json matrixRowsToJson(const double* values, std::size_t rows, std::size_t cols);
void matrixRowsFromJson(const Json& value, const std::string& at, double* values, std::size_t rows,
                        std::size_t cols);

template <class Number>
Json numbersToJson(const Number* values, std::size_t n)
{
    Json list = Json::array();
    for (std::size_t i = 0; i < n; ++i) {
        if constexpr (std::is_same<Number, float>::value) {
            list.push_back(floatToJson(values[i]));
        } else if constexpr (std::is_same<Number, double>::value) {
            list.push_back(doubleToJson(values[i]));
        } else {
            list.push_back(values[i]);
        }
    }
    return list;
}

template <class Number>
Json numbersToJson(const std::vector<Number>& values)
{
    return numbersToJson(values.data(), values.size());
}

// The matrix form: {"type", "typeName", "width", "height", "summary",
// "data"}, with type, width and height as the record holds them (an empty
// matrix keeps the width and height it was encoded with), data every element
// in row order, channels interleaved, as numbers of the matrix depth (CV_16F
// elements as their 16-bit patterns); summary only for a matrix with data.
struct MatrixHeader {
    std::int32_t type = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};
Json matrixToJson(const cv::Mat& m, const MatrixHeader& header);
// Reads the form; type, width, height and data count, typeName and summary
// are for people and ignored.
void matrixFromJson(const Json& form, const std::string& at, cv::Mat& m, MatrixHeader& header);

}  // namespace corvane::cli

#endif  // CORVANE_CLI_VALUE_FORMS_H
