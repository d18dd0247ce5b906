#pragma once

#include <opencv2/core.hpp>

// OpenCV's extended image processing module (ximgproc), opened the first time one of its
// filters is called rather than when a program starts: it brings a hundred and more libraries
// with it (OpenCV's image codecs, GDAL, HDF5, ...), whose loading would cost every run of the
// programs a fifth of a second. Each call throws imaging_error, naming the library, when the
// module cannot be opened, and passes on whatever the filter throws.

// cv::ximgproc::guidedFilter of `src` steered by `guide`, with the output's depth that of `src`.
void ximgproc_guided_filter(cv::InputArray guide, cv::InputArray src, cv::OutputArray dst, int radius, double eps);

// cv::ximgproc::weightedMedianFilter of `src` guided by `joint`, weighted by
// exp(-|colour difference|^2 / (2 sigma^2)).
void ximgproc_weighted_median(cv::InputArray joint, cv::InputArray src, cv::OutputArray dst, int radius, double sigma);
