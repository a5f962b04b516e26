// Service data layer.
