#pragma once

#include <string>

// Plain-text SVG building for the key faces. The host renders what we send and compares faces by
// their bytes, so every number form and every blank here is part of the output format.
namespace Images {

enum class svgAspectRatio { None };

// printf "%g": 144 -> "144", 8.000000000000004 -> "8".
std::string shortNumber(double value);
// printf "%f": 48 -> "48.000000".
std::string fixedNumber(double value);

std::string svgNewGroup(const std::string& transform, const std::string& id);
std::string svgScale(double a, double b);
std::string svgScale(float a, float b);
std::string svgTranslate(int a, int b);
std::string svgTranslate(double a, double b);
std::string svgTranslate(double a, int b);
std::string svgRectangle(double x, double y, double width, double height, double rx, const std::string& style,
                         const std::string& id);
std::string svgCircle(double cx, double cy, double r, const std::string& style, const std::string& id);
std::string svgNewText(double x, double y, double textLength, const std::string& style, const std::string& id);
std::string svgImage(const std::string& href, double x, double y, double width, double height,
                     svgAspectRatio aspectRatio, const std::string& id);
std::string svgFinalize(const std::string& content, double width, double height);

// "data:image/svg+xml," and the document with every byte outside a small safe set as %xx.
std::string encodeSVG(const std::string& svg);
// The content of the root svg element; the input unchanged when it has none.
std::string trimSvg(const std::string& svg);
// A pixelated square of the given edge, standing in for an asset that could not be read.
std::string getDummySVG(double size);

} // namespace Images
