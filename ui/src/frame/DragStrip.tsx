import { startWindowDrag } from '../bridge/system'

// Dragging the strip across the top moves the window.
export function DragStrip() {
  return (
    <div
      className="drag-strip"
      data-drag-region
      onMouseDown={(e) => {
        if (e.button === 0) void startWindowDrag()
      }}
    />
  )
}
