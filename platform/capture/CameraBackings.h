/*
 * Declares two matching sets of functions, one for V4L2 devices and one for synthetic cameras,
 * between which CameraCapture.cpp picks by cameraBacking(). Both offer a lock and a session with
 * the same parameters, so the callers can swap one for the other.
 */
#pragma once
// The two camera backings behind CameraCapture.h.

#include "platform/capture/CameraCapture.h"

namespace tessura::capture {

std::vector<CameraFormat> v4l2CameraFormats(const CameraDeviceInfo& device);
std::unique_ptr<CameraLock> lockV4l2Camera(const CameraDeviceInfo& device);
std::shared_ptr<CameraCaptureSession> makeV4l2CameraSession(const CameraDeviceInfo& device, const CameraFormat& format,
                                                            std::int32_t frameRateNum, std::int32_t frameRateDen,
                                                            CameraCaptureSession::FrameHandler handler);

// Devices and formats come together here, and cameraFormats finds its device by uniqueID; on the
// V4L2 side formats are asked for per device.
std::vector<std::pair<CameraDeviceInfo, std::vector<CameraFormat>>> syntheticCameras();
std::unique_ptr<CameraLock> lockSyntheticCamera(const CameraDeviceInfo& device);
std::shared_ptr<CameraCaptureSession> makeSyntheticCameraSession(const CameraDeviceInfo& device,
                                                                 const CameraFormat& format, std::int32_t frameRateNum,
                                                                 std::int32_t frameRateDen,
                                                                 CameraCaptureSession::FrameHandler handler);

}  // namespace tessura::capture
