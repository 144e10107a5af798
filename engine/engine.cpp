// The processing frame (being written).
namespace tessel {}
